#include "service/frequency_text.h"

#include <algorithm>
#include <cstdio>

namespace mv::service {

namespace {

constexpr std::uint64_t kMinHz = 30'000'000;
constexpr std::uint64_t kMaxHz = 3'000'000'000;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at text[i] and its length in bytes; 0 length when invalid.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > text.size()) return {0, 0};
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, len};
}

// Leading white space length in bytes.
std::size_t leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [c, len] = decode_at(text, i);
    if (len == 0 || !is_white_space(c)) break;
    i += len;
  }
  return i;
}

// Trailing white space length in bytes.
std::size_t trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [c, len] = decode_at(text, start);
    if (len != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.size() - end;
}

bool all_digits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t decimal(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

}  // namespace

std::string format_mhz(std::uint64_t hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%04llu", static_cast<unsigned long long>(hz / 1'000'000),
                static_cast<unsigned long long>((hz / 100) % 10'000));
  return text;
}

std::string step_label(std::uint64_t step_hz) {
  if (step_hz >= 1'000'000) return std::to_string(step_hz / 1'000'000) + "M";
  if (step_hz == 12'500) return "12.5k";
  return std::to_string(step_hz / 1000) + "k";
}

std::optional<std::uint64_t> parse_mhz(std::string_view text) {
  const std::size_t lead = leading_space(text);
  text.remove_prefix(lead);
  text.remove_suffix(trailing_space(text));
  std::string s(text);
  std::ranges::replace(s, ',', '.');
  const auto dot = s.find('.');
  const std::string_view whole = std::string_view(s).substr(0, dot);
  const std::string_view fraction = dot == std::string::npos ? std::string_view{} : std::string_view(s).substr(dot + 1);
  if (whole.empty() || whole.size() > 4 || fraction.size() > 6) return std::nullopt;
  if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  std::uint64_t fraction_hz = 0;
  if (!fraction.empty()) fraction_hz = decimal(std::string(fraction) + std::string(6 - fraction.size(), '0'));
  const std::uint64_t hz = decimal(whole) * 1'000'000 + fraction_hz;
  if (hz < kMinHz || hz > kMaxHz) return std::nullopt;
  return hz;
}

}  // namespace mv::service
