/*
 * Parses the feed's version texts into lists of numbers with a pre-release flag, and orders them.
 * is_newer_version compares the two lists after padding the shorter one with zeros.
 */
#include "service/update_version.h"

#include <algorithm>
#include <charconv>

#include "service/unicode_text.h"

namespace mv::service {
namespace {

std::uint64_t read_number(std::string_view piece) {
  // std::from_chars refuses a sign, so a leading '+' is dropped first: "+5" reads 5.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Empty, partly read ("1a", "-1", "+") or out of range: 0.
  if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

ParsedVersion parse_version(std::string_view text) {
  text = trim_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);

  ParsedVersion parsed;
  const std::size_t dash = text.find('-');
  // For "1.2-rc.1" the core is "1.2" and the flag is set; the suffix's content is never compared.
  parsed.prerelease = dash != std::string_view::npos;
  std::string_view core = text.substr(0, dash);
  while (true) {
    const std::size_t dot = core.find('.');
    // Every dot-separated piece counts, empty ones too: "1..2" gives 1, 0, 2.
    parsed.numbers.push_back(read_number(core.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return parsed;
}

bool is_newer_version(std::string_view remote, std::string_view local) {
  ParsedVersion r = parse_version(remote);
  ParsedVersion l = parse_version(local);
  const std::size_t length = std::max(r.numbers.size(), l.numbers.size());
  r.numbers.resize(length, 0);
  l.numbers.resize(length, 0);
  for (std::size_t i = 0; i < length; ++i) {
    if (r.numbers[i] != l.numbers[i]) return r.numbers[i] > l.numbers[i];
  }
  // With equal numbers, "1.0" beats "1.0-beta"; two releases or two pre-releases tie, which gives
  // false.
  return l.prerelease && !r.prerelease;
}

}  // namespace mv::service
