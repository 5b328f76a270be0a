#pragma once

// Which voice rooms the radio holds: the room names of a frequency and tone, the map of
// held rooms with where each stands, and keeping that map in line with the dial.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "panel/channel_map.h"
#include "panel/clock.h"
#include "service/settings.h"
#include "voice/mixer.h"

namespace mv::panel {

struct RadioState;

// The names of every 100 kHz bin within 25 kHz of the frequency (clamped to the band),
// ascending: "mv_{bin}" or "mv_{bin}_t{tone}".
std::vector<std::string> channel_names(std::uint64_t hz, std::optional<std::uint8_t> tone);

// The name of the bin that holds the frequency itself (the transmit room).
std::string transmit_channel_name(std::uint64_t hz, std::optional<std::uint8_t> tone);

// Brings the held rooms in line with the tuned frequency (and, while scanning, every
// stored memory): leaves the unwanted ones, sets the transmit room, asks room tokens.
void join_channels(RadioState& state);

// Ends the scan on the slot it listens to: tunes to that memory and selects its rooms
// at once, so a press of the transmit key keys the station there.
void stop_scan_on_slot(RadioState& state);

// Leaves every room and clears the transmit room.
void leave_channels(RadioState& state);

// Whether someone is speaking on the slot's rooms within 3000 Hz of its frequency.
bool memory_has_activity(const std::array<std::optional<service::Memory>, 4>& memories,
                         const std::vector<voice::ActiveSpeaker>& speakers, std::size_t slot);

}  // namespace mv::panel
