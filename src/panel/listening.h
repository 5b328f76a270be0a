#pragma once

// What the receiver listens to: whether it listens at all, and on which channel.

#include <cstdint>
#include <optional>

namespace mv::panel {

struct RadioState;

// Powered and Online.
bool listening(const RadioState& state);

// The channel the receiver listens to: the scanned slot's while scanning on a stored
// slot, else the tuned frequency and tone.
struct ListenedChannel {
  std::uint64_t hz = 0;
  std::optional<std::uint8_t> tone;
};
ListenedChannel listened_channel(const RadioState& state);

}  // namespace mv::panel
