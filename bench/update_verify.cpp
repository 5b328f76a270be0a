// Cost of checking a downloaded installer's minisign signature: BLAKE2b-512 over
// the whole file, then two Ed25519 verifications.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "service/update_signature.h"

namespace {

std::string base64(const std::uint8_t* bytes, std::size_t size) {
  // The encoded length includes the terminating NUL, which pop_back removes.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string base64(const std::string& text) {
  return base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A key pair and a prehashed signature in minisign's formats, made in memory.
struct Signed {
  std::string public_key;
  std::string signature;
};

// Builds a fresh key pair on each call.
Signed sign(const std::vector<std::uint8_t>& data) {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  const std::array<std::uint8_t, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8};

  // Key line: the tag "Ed", the eight-byte key id, then the public key.
  std::vector<std::uint8_t> key_line = {'E', 'd'};
  key_line.insert(key_line.end(), key_id.begin(), key_id.end());
  key_line.insert(key_line.end(), pk.begin(), pk.end());

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // crypto_generichash with crypto_generichash_BYTES_MAX gives the 64-byte BLAKE2b digest. The
  // signature covers this digest, not the file itself.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
  // The signature line uses the tag "ED" with the same key id.
  std::vector<std::uint8_t> sig_line = {'E', 'D'};
  sig_line.insert(sig_line.end(), key_id.begin(), key_id.end());
  sig_line.insert(sig_line.end(), sig.begin(), sig.end());

  const std::string comment = "timestamp:1 file:setup.exe";
  // The global signature covers the file signature followed by the trusted comment text, so
  // changing either one breaks it.
  std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), sk.data());

  const std::string key_text = "untrusted comment: bench key\n" + base64(key_line.data(), key_line.size()) + "\n";
  const std::string sig_text = "untrusted comment: bench signature\n" + base64(sig_line.data(), sig_line.size()) +
                               "\ntrusted comment: " + comment + "\n" + base64(global.data(), global.size()) + "\n";
  // Both texts are base64-encoded once more as wholes, the form verify_update_signature is given
  // here.
  return {base64(key_text), base64(sig_text)};
}

void BM_VerifyUpdateSignature(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium unavailable");
    return;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
  randombytes_buf(data.data(), data.size());
  const Signed s = sign(data);
  for (auto _ : state) {
    const bool ok = mv::service::verify_update_signature(data, s.signature, s.public_key);
    // A failed verification marks the run as errored instead of timing a rejection.
    if (!ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
  // Bytes processed are iterations × file size, so the reported rate is file throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Files of 64 KiB, 8 MiB and 64 MiB.
BENCHMARK(BM_VerifyUpdateSignature)->Arg(64 << 10)->Arg(8 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
