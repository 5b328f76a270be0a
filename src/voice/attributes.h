#pragma once

// The participant attributes stations exchange: "f", the tuned frequency in Hz as
// decimal digits, and "rb", "1" while the roger beep is on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "voice/channel_command.h"
#include "voice/mixer.h"

namespace mv::voice {

inline constexpr std::uint64_t kMinStationFrequency = 30'000'000;
inline constexpr std::uint64_t kMaxStationFrequency = 3'000'000'000;

// An optional '+' then decimal digits only, fitting 64 bits, within the station range.
std::optional<std::uint64_t> parse_station_frequency(std::string_view text);

// On exactly for the one-character text "1".
bool parse_roger(const std::optional<std::string_view>& text);

// Stores the speaker's frequency and roger flag from its attributes, replacing both
// (creating the speaker when missing).
void read_attributes(SharedMixer& mixer, const std::string& channel, const std::string& identity,
                     const AttributeMap& attributes);

}  // namespace mv::voice
