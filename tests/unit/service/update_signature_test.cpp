// Signatures made with the real minisign tool, with key pairs created for the test.

#include "service/update_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using mv::service::decode_base64_text;
using mv::service::verify_update_signature;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Standard base64 with padding. The libsodium length includes a terminating NUL, which is written
// and then cut off.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Decodes standard base64 into raw bytes. The buffer is as long as the text, which is always
// enough, and is then cut to the decoded length. A decoding error fails the current test.
std::string decode_raw(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Splits on '\n' and drops it; a '\r' before it stays part of the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Appends the ending after every line, the last one included.
std::string join_lines(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string text;
  for (const auto& line : lines) (text += line) += end;
  return text;
}

class UpdateSignature : public ::testing::Test {
 protected:
  // sodium_init returns 1 when the library was already initialized, so only a negative result is a
  // failure. Each test gets two fresh key pairs and the installer bytes written to disk for
  // minisign to sign.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(make_key("key"));
    ASSERT_TRUE(make_key("other"));
    installer_ = "MZ\x90 installer bytes\n" + std::string(5000, '\x7f');
    write_file(dir_ / "installer.exe", installer_);
  }

  // The minisign tool must be on the PATH. Its output is discarded, and only a zero exit status
  // counts as success.
  bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  bool make_key(const std::string& name) {
    // -G makes a key pair, -W stores the secret key without a password so signing needs no input,
    // and -f overwrites a pair that is already there.
    return run("minisign -G -W -f -p '" + (dir_ / (name + ".pub")).string() + "' -s '" +
               (dir_ / (name + ".key")).string() + "'");
  }

  // The base64 of the public-key text, as the program holds its trusted key.
  std::string public_key(const std::string& name) { return base64(read_file(dir_ / (name + ".pub"))); }

  // The minisign signature text of the installer.
  std::string sign(const std::string& key, const std::string& comment, bool legacy = false) {
    // The old signature is removed first, so a failed signing run leaves nothing stale to read. -l
    // asks for a legacy signature, -x names the output file and -t sets the trusted comment.
    const fs::path sig = dir_ / "installer.exe.minisig";
    fs::remove(sig);
    EXPECT_TRUE(run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + (dir_ / (key + ".key")).string() +
                    "' -m '" + (dir_ / "installer.exe").string() + "' -x '" + sig.string() + "' -t '" + comment + "'"));
    return read_file(sig);
  }

  bool verify(const std::string& signature_text, const std::string& key = "key") {
    // The signature is passed as the base64 of the whole signature text, the same form as the key.
    return verify_update_signature(bytes_of(installer_), base64(signature_text), public_key(key));
  }

  mv::test::TempFolder folder_{"mv-update-sig"};
  const fs::path& dir_ = folder_.path();
  std::string installer_;
};

TEST_F(UpdateSignature, GoodSignatureVerifies) {
  const std::string sig = sign("key", "timestamp:1 file:installer.exe");
  EXPECT_TRUE(verify(sig));
  // Line ends written the other way round still decode to the same signature.
  EXPECT_TRUE(verify(join_lines(lines_of(sig), "\r\n")));
}

TEST_F(UpdateSignature, BytesInPiecesVerifyAsOneFile) {
  const std::string sig = sign("key", "x");
  const auto bytes = bytes_of(installer_);
  const std::span<const std::uint8_t> all(bytes);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, bytes.size() / 2, bytes.size()}) {
    // The pieces, with an empty one between them, are checked as if joined, so where the cut falls
    // does not matter.
    const std::vector<std::span<const std::uint8_t>> pieces = {all.first(cut), {}, all.subspan(cut)};
    EXPECT_TRUE(verify_update_signature(pieces, base64(sig), public_key("key"))) << cut;
    const std::vector<std::span<const std::uint8_t>> missing_end = {all.first(cut)};
    // Dropping the second half fails for every cut except the one that leaves the whole file in
    // the first piece.
    EXPECT_EQ(verify_update_signature(missing_end, base64(sig), public_key("key")), cut == bytes.size()) << cut;
  }
}

TEST_F(UpdateSignature, OtherKeyRefused) { EXPECT_FALSE(verify(sign("other", "x"), "key")); }

TEST_F(UpdateSignature, AlteredByteRefused) {
  const std::string sig = sign("key", "x");
  // Flipping one bit in the first, middle or last byte breaks the signature each time.
  for (std::size_t at : {std::size_t{0}, installer_.size() / 2, installer_.size() - 1}) {
    auto bytes = bytes_of(installer_);
    bytes[at] ^= 0x01;
    EXPECT_FALSE(verify_update_signature(bytes, base64(sig), public_key("key"))) << "byte " << at;
  }
  auto longer = bytes_of(installer_);
  // One extra byte at the end is refused too, so the file's length is covered.
  longer.push_back(0);
  EXPECT_FALSE(verify_update_signature(longer, base64(sig), public_key("key")));
}

TEST_F(UpdateSignature, AlteredTrustedCommentRefused) {
  auto lines = lines_of(sign("key", "timestamp:1 file:installer.exe"));
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature over the signature and trusted comment. That is why editing the comment, even by one
  // trailing space, is refused.
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_TRUE(lines[2].starts_with("trusted comment: "));
  lines[2] = "trusted comment: timestamp:2 file:installer.exe";
  EXPECT_FALSE(verify(join_lines(lines)));
  lines[2] = "trusted comment: timestamp:1 file:installer.exe ";
  EXPECT_FALSE(verify(join_lines(lines)));
}

TEST_F(UpdateSignature, LegacySignatureRefused) {
  const std::string sig = sign("key", "x", /*legacy=*/true);
  // The first two decoded bytes name the algorithm: legacy signatures carry Ed and default hashed
  // ones carry ED. Only ED is accepted.
  ASSERT_EQ(decode_raw(lines_of(sig)[1]).substr(0, 2), "Ed");
  EXPECT_EQ(decode_raw(lines_of(sign("key", "x"))[1]).substr(0, 2), "ED");
  EXPECT_FALSE(verify(sig));
}

TEST_F(UpdateSignature, KeyIdMustMatch) {
  // A signature that is valid for the key but names another key id.
  auto lines = lines_of(sign("key", "x"));
  std::string decoded = decode_raw(lines[1]);
  // The 74 bytes are two for the algorithm, eight for the key id and 64 for the Ed25519 signature,
  // so byte 2 is the first byte of the key id.
  ASSERT_EQ(decoded.size(), 74u);
  decoded[2] = static_cast<char>(decoded[2] ^ 0xFF);
  lines[1] = base64(decoded);
  EXPECT_FALSE(verify(join_lines(lines)));
}

TEST_F(UpdateSignature, PaddingAndWhiteSpace) {
  // A comment length whose base64 ends in padding.
  std::string comment = "c";
  std::string sig = sign("key", comment);
  while (!base64(sig).ends_with("=")) sig = sign("key", comment += "c");
  const std::string encoded = base64(sig);
  const std::string key = public_key("key");
  const auto bytes = bytes_of(installer_);

  // White space, line ends included, is trimmed around both the signature and the key. A space
  // inside the text or missing padding is refused.
  EXPECT_TRUE(verify_update_signature(bytes, " \t\r\n" + encoded + "\r\n ", key));
  EXPECT_TRUE(verify_update_signature(bytes, encoded, "\n" + key + "\n"));
  std::string unpadded = encoded;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  EXPECT_FALSE(verify_update_signature(bytes, unpadded, key));
  EXPECT_FALSE(verify_update_signature(bytes, encoded.substr(0, 40) + " " + encoded.substr(40), key));
}

TEST_F(UpdateSignature, UndecodableInputsRefused) {
  const std::string sig = sign("key", "x");
  const std::string encoded = base64(sig);
  const std::string key = public_key("key");
  const auto bytes = bytes_of(installer_);
  // Each of these inputs fails to decode or parse, and each must come back as false.
  EXPECT_FALSE(verify_update_signature(bytes, "", key));
  EXPECT_FALSE(verify_update_signature(bytes, encoded, ""));  // a build without a configured key trusts nothing
  EXPECT_FALSE(verify_update_signature(bytes, sig, key));     // the text itself, not its base64
  // Only the signature line, without the comment lines around it.
  EXPECT_FALSE(verify_update_signature(bytes, base64(join_lines({lines_of(sig)[1]})), key));
  // The lines have the right shape, but the signature line is not base64.
  EXPECT_FALSE(verify_update_signature(bytes, base64("untrusted comment: x\n!!!\ntrusted comment: y\nzz\n"), key));
  // A key text with no key line in it.
  EXPECT_FALSE(verify_update_signature(bytes, encoded, base64("untrusted comment: x\n")));
  auto lines = lines_of(sig);
  // The trusted comment line loses its exact 'trusted comment: ' prefix.
  lines[2] = "trusted: x";
  EXPECT_FALSE(verify(join_lines(lines)));
}

TEST_F(UpdateSignature, BuiltInKeyIsTheDefault) {
  const std::string sig = sign("key", "x");
  // The short form must give the same answer as passing update_public_key(). When the built-in key
  // is empty, that answer is false.
  EXPECT_EQ(verify_update_signature(bytes_of(installer_), base64(sig)),
            verify_update_signature(bytes_of(installer_), base64(sig), mv::service::update_public_key()));
  if (mv::service::update_public_key().empty()) {
    EXPECT_FALSE(verify_update_signature(bytes_of(installer_), base64(sig)));
  }
}

TEST(UpdateBase64, DecodesCanonicalUtf8Text) {
  // Decoding is strict: padding is required and exact, unused low bits must be zero, only the
  // standard alphabet is allowed, no white space may appear inside, and the bytes must be valid
  // UTF-8. White space, Unicode spaces included, is trimmed only at the two ends. A stray byte
  // after the padding is not white space and is refused.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"aGVsbG8=", "hello"},
      {"  aGVsbG8=\r\n", "hello"},
      {"\xc2\xa0"
       "aGVsbG8=\xe3\x80\x80",
       "hello"},                  // Unicode white space around it
      {"aGVsbG8", std::nullopt},  // padding missing
      {"aGVsbG8==", std::nullopt},
      {"aGVsbG9=", std::nullopt},  // non-zero trailing bits
      {"aGVs bG8=", std::nullopt},
      {"-_8=", std::nullopt},  // URL-safe alphabet
      {"/w==", std::nullopt},  // 0xFF is not UTF-8
      {"w6k=", "\xc3\xa9"},
      {"", ""},
      // Bytes outside the alphabet, which some libsodium versions decode as '/'.
      {"SGVsbG8\xE7"
       "d29ybGQ=",
       std::nullopt},
      {"SGVsbG8\xC3\xA7"
       "d29ybGQ=",
       std::nullopt},
      {"SGVsbG8gd29ybGQ=", "Hello world"},
      {"aGVsbG8=\x80", std::nullopt},
      {"=aGVsbG8", std::nullopt},
      {"aG=sbG8=", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(decode_base64_text(text), decoded) << '"' << text << '"';
}

}  // namespace
