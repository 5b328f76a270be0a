#pragma once
// Frequencies as the panel shows them and as the user types them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mv::service {

// Whole MHz, a '.', and four digits down to hundreds of Hz (the rest is truncated).
std::string format_mhz(std::uint64_t hz);

// The label of a tuning step size: "1k", "5k", "12.5k", "25k", "100k", "1M".
std::string step_label(std::uint64_t step_hz);

// A typed MHz text in Hz, or none unless it reads as 1-4 whole digits, an optional
// '.' or ',' and up to six fraction digits, inside 30 MHz to 3000 MHz inclusive.
std::optional<std::uint64_t> parse_mhz(std::string_view text);

}  // namespace mv::service
