#include "service/unicode_text.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace mv::service {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the code point that starts at `at`; none for a malformed sequence.
std::optional<Decoded> decode_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(at + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

// What a UTF-8 lead byte announces: the sequence length (0 for a byte that cannot
// lead) and the range allowed for the second byte (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF).
struct Lead {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1};
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0};
}

// How many bytes at i belong to a well-formed prefix of one sequence (at least the
// lead byte), and whether they make a whole sequence.
std::pair<std::size_t, bool> sequence_at(std::string_view s, std::size_t i) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
  if (lead.length == 0) return {1, false};
  std::size_t k = 1;
  for (; k < lead.length && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xBF;
    if (b < low || b > high) break;
  }
  return {k, k == lead.length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const auto decoded = decode_at(s, end - length);
    if (decoded && decoded->length == length) return is_white_space(decoded->code_point) ? length : 0;
  }
  return 0;
}

// Length of the run of white-space characters that starts at `begin`.
std::size_t white_space_after(std::string_view s, std::size_t begin) {
  std::size_t at = begin;
  while (at < s.size()) {
    const auto decoded = decode_at(s, at);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    at += decoded->length;
  }
  return at - begin;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const std::size_t begin = white_space_after(text, 0);
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::string_view next_word(std::string_view& text) {
  text.remove_prefix(white_space_after(text, 0));
  std::size_t end = 0;
  while (end < text.size()) {
    const auto decoded = decode_at(text, end);
    if (decoded && is_white_space(decoded->code_point)) break;
    end += decoded ? decoded->length : 1;
  }
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto decoded = decode_at(bytes, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    // An ill-formed prefix is replaced by one U+FFFD as a whole.
    const auto [length, whole] = sequence_at(bytes, at);
    if (whole)
      out.append(bytes.substr(at, length));
    else
      out.append("\xEF\xBF\xBD");
    at += length;
  }
  return out;
}

std::string short_valid_utf8(std::string_view bytes, std::size_t max_bytes) {
  std::string text = to_valid_utf8(bytes);
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back to the first byte of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace mv::service
