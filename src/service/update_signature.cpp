/*
 * Checks minisign signatures of downloaded installers with libsodium. The public-key text and the
 * signature text both arrive as standard base64. Each is decoded, must be UTF-8, and is then split
 * into lines and parsed into a PublicKey or a Signature record. verify hashes the pieces in order
 * with BLAKE2b-512 and checks the Ed25519 signature over that digest. It then checks the global
 * signature over the signature bytes followed by the trusted comment. libsodium is initialised
 * once, on first use, through sodium_ready, which each public entry checks before decoding.
 */
#include "service/update_signature.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "service/unicode_text.h"

namespace mv::service {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The key id must be equal in the key and in the signature before any cryptographic check is made.
constexpr std::size_t kKeyIdBytes = 8;
using KeyId = std::array<std::uint8_t, kKeyIdBytes>;

struct PublicKey {
  KeyId key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  bool prehashed = false;
  KeyId key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

bool sodium_ready() {
  // The function-local static runs sodium_init once per process; a negative result makes every
  // later check fail.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Canonical standard base64: whole groups of four letters, the last one padded with at
// most two '='. Checked here because libsodium's decoder reads bytes outside the alphabet
// as letters in some versions.
bool is_padded_base64(std::string_view text) {
  // A length that is not a multiple of four is refused before any letter is looked at: "QQ=="
  // passes, "QQ=" does not.
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Only the part before the trailing padding is checked against the alphabet, so a third '=' from
  // the end or an '=' in the middle fails here; "QQ==" has padding 2, and only "QQ" is checked.
  return std::ranges::all_of(text.substr(0, text.size() - padding), is_base64_letter);
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (!is_padded_base64(text)) return std::nullopt;
  // Three bytes for each group of four letters, plus three spare: "QQ==" gets 6 bytes.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // The ignore list is null, so no character, white space included, is skipped while decoding.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Shrinks to the decoded count: "QQ==" fills 1 of its 6 bytes.
  bytes.resize(length);
  return bytes;
}

// The lines of a minisign file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line without '\n' is kept, and a text ending in '\n' adds no empty last line:
  // "a\r\nb\n" gives {"a", "b"}.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "untrusted comment: ..." then base64 of "Ed", the key id and the Ed25519 key.
std::optional<PublicKey> decode_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // Lines after the second are ignored, and the comment line is checked only for its prefix.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
  const auto bytes = decode_base64(trim_white_space(lines[1]));
  // Exactly 2 + 8 + 32 = 42 bytes: the "Ed" tag, the key id and the Ed25519 key.
  if (!bytes || bytes->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(bytes->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

// "untrusted comment: ...", base64 of the algorithm ("ED" prehashed, "Ed" legacy),
// key id and signature, "trusted comment: ...", base64 of the global signature.
std::optional<Signature> decode_signature(std::string_view text) {
  const auto lines = split_lines(text);
  // The trusted comment must be the third line; lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  const auto bytes = decode_base64(trim_white_space(lines[1]));
  // 2 + 8 + 64 = 74 bytes for the tag, key id and signature; the global signature alone must be 64
  // bytes.
  if (!bytes || bytes->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return std::nullopt;
  const auto global = decode_base64(trim_white_space(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
  Signature sig;
  // The second tag byte sets the kind: 'D' marks a prehashed signature and 'd' a legacy one; any
  // other byte refuses the text. Legacy signatures are kept here so that verify can refuse them.
  if ((*bytes)[0] != 'E') return std::nullopt;
  if ((*bytes)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*bytes)[1] != 'd') {
    return std::nullopt;
  }
  std::copy_n(bytes->begin() + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdBytes, sig.signature.size(), sig.signature.begin());
  // Everything after the prefix is kept, trailing spaces included, because these bytes are part of
  // the global signature's message; split_lines has already dropped a trailing '\r'.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

bool verify(const PublicKey& key, const Signature& sig, std::span<const std::span<const std::uint8_t>> pieces) {
  // Legacy signatures sign the whole file directly; only the BLAKE2b-512 prehash is accepted.
  if (!sig.prehashed || sig.key_id != key.key_id) return false;
  // An output of crypto_generichash_BYTES_MAX (64 bytes) with no key is unkeyed BLAKE2b-512. The
  // pieces are fed in order, so blocks held apart hash like one file.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_state state;
  if (crypto_generichash_init(&state, nullptr, 0, digest.size()) != 0) return false;
  for (const auto piece : pieces) {
    if (crypto_generichash_update(&state, piece.data(), piece.size()) != 0) return false;
  }
  if (crypto_generichash_final(&state, digest.data(), digest.size()) != 0) return false;
  // The Ed25519 signature is checked over the 64-byte digest, not over the file's bytes.
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return false;
  }
  // The global signature covers the file signature and the trusted comment.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  // The signature bytes come first, then the comment, with no separator: a 10-byte comment makes a
  // 74-byte message.
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

std::string_view update_public_key() { return MV_UPDATE_PUBLIC_KEY; }

std::optional<std::string> decode_base64_text(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Trimming comes before the base64 check, so surrounding spaces or a trailing newline are
  // accepted.
  const auto bytes = decode_base64(trim_white_space(text));
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  // Bytes that are not UTF-8 refuse the whole text before any line is split.
  if (!is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

bool verify_update_signature(std::span<const std::uint8_t> bytes, std::string_view signature,
                             std::string_view public_key) {
  // A one-element array of spans sends the single buffer through the same piecewise path.
  const std::span<const std::uint8_t> whole[] = {bytes};
  return verify_update_signature(whole, signature, public_key);
}

bool verify_update_signature(std::span<const std::span<const std::uint8_t>> pieces, std::string_view signature,
                             std::string_view public_key) {
  if (!sodium_ready()) return false;
  const auto key_text = decode_base64_text(public_key);
  const auto signature_text = decode_base64_text(signature);
  // A failure to decode either text gives false, and the result does not tell which of the two
  // failed.
  if (!key_text || !signature_text) return false;
  const auto key = decode_public_key(*key_text);
  const auto sig = decode_signature(*signature_text);
  if (!key || !sig) return false;
  return verify(*key, *sig, pieces);
}

}  // namespace mv::service
