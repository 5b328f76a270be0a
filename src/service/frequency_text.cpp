/*
 * Converts between Hz and the panel's MHz text, using integer arithmetic only, so no
 * floating-point rounding enters either direction.
 */
#include "service/frequency_text.h"

#include "service/unicode_text.h"

#include <algorithm>
#include <cstdio>

namespace mv::service {

namespace {

constexpr std::uint64_t kMinHz = 30'000'000;
constexpr std::uint64_t kMaxHz = 3'000'000'000;

bool all_digits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t decimal(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

}  // namespace

// Truncates below 100 Hz: 145'012'590 Hz gives 145 whole MHz and (1'450'125 % 10'000) = 125,
// printed as "145.0125".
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
  std::string s(trim_white_space(text));
  std::ranges::replace(s, ',', '.');
  const auto dot = s.find('.');
  const std::string_view whole = std::string_view(s).substr(0, dot);
  const std::string_view fraction = dot == std::string::npos ? std::string_view{} : std::string_view(s).substr(dot + 1);
  // "145." is accepted with an empty fraction, while ".5" fails for lack of whole digits.
  if (whole.empty() || whole.size() > 4 || fraction.size() > 6) return std::nullopt;
  if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  std::uint64_t fraction_hz = 0;
  // Padding to six digits turns the fraction into Hz: "145.5" gives 500'000, so the total is
  // 145'500'000 Hz.
  if (!fraction.empty()) fraction_hz = decimal(std::string(fraction) + std::string(6 - fraction.size(), '0'));
  const std::uint64_t hz = decimal(whole) * 1'000'000 + fraction_hz;
  if (hz < kMinHz || hz > kMaxHz) return std::nullopt;
  return hz;
}

}  // namespace mv::service
