/*
 * Reads a speaker's "f" and "rb" attributes into the shared mixer. A frequency must be digits
 * after an optional '+', fit 64 bits and lie in range; anything else, like a missing key, reaches
 * the mixer as no frequency.
 */
#include "voice/attributes.h"

#include <charconv>

namespace mv::voice {

std::optional<std::uint64_t> parse_station_frequency(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits past the 64-bit maximum come back as an out-of-range error and give none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // For example "+145500000" gives 145500000, while "29999999" lies below the minimum and gives
  // none.
  if (value < kMinStationFrequency || value > kMaxStationFrequency) return std::nullopt;
  return value;
}

bool parse_roger(const std::optional<std::string_view>& text) { return text && *text == "1"; }

void read_attributes(SharedMixer& mixer, const std::string& channel, const std::string& identity,
                     const AttributeMap& attributes) {
  std::optional<std::uint64_t> frequency;
  std::optional<std::string_view> roger;
  if (auto it = attributes.find("f"); it != attributes.end()) frequency = parse_station_frequency(it->second);
  if (auto it = attributes.find("rb"); it != attributes.end()) roger = it->second;

  mixer.set_speaker_station(channel, identity, frequency, parse_roger(roger));
}

}  // namespace mv::voice
