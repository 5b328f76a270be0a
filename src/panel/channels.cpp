/*
 * Maps a tuned frequency and tone onto voice room names, and keeps the state's channel map and the
 * hub in step with them. channel_names gives the 100 kHz bins within 25 kHz of a frequency.
 * join_channels gathers those bins for the dial, and for every stored memory while scanning. It
 * then disconnects rooms no longer wanted, picks the transmit room, and starts a token job for
 * each wanted room that is new or whose retry instant has come. memory_has_activity reuses
 * channel_names to match speakers to a stored memory.
 */
#include "panel/channels.h"

#include <algorithm>

#include "panel/jobs.h"
#include "panel/radio_state.h"
#include "panel/listening.h"
#include "panel/tuning.h"

namespace mv::panel {

namespace {

constexpr std::uint64_t kBinWidth = 100'000;
constexpr std::uint64_t kReach = 25'000;
constexpr std::uint64_t kActivityRange = 3000;

std::string bin_name(std::uint64_t bin, std::optional<std::uint8_t> tone) {
  std::string name = "mv_" + std::to_string(bin);
  if (tone) name += "_t" + std::to_string(*tone);
  return name;
}

void append_unique(std::vector<std::string>& list, std::vector<std::string> names) {
  for (auto& name : names) {
    if (std::ranges::find(list, name) == list.end()) list.push_back(std::move(name));
  }
}

}  // namespace

// Example well inside the band: hz 145,500,000 gives lo (145,475,000)/100,000 = 1454 and hi
// (145,525,000)/100,000 = 1455, so two names. At 145,530,000 both ends land in bin 1455, so only
// one name.
std::vector<std::string> channel_names(std::uint64_t hz, std::optional<std::uint8_t> tone) {
  const std::uint64_t f1 = std::max(hz, kBandLow);
  const std::uint64_t lo = std::max(std::min(f1, kBandHigh) - kReach, kBandLow) / kBinWidth;
  const std::uint64_t hi = (std::min(f1, kBandHigh - kReach) + kReach) / kBinWidth;
  std::vector<std::string> names;
  for (std::uint64_t bin = lo; bin <= hi; ++bin) names.push_back(bin_name(bin, tone));
  return names;
}

// Example: 145,500,000 Hz with tone 3 gives bin 1455 and the name "mv_1455_t3".
std::string transmit_channel_name(std::uint64_t hz, std::optional<std::uint8_t> tone) {
  return bin_name(std::clamp(hz, kBandLow, kBandHigh) / kBinWidth, tone);
}

void join_channels(RadioState& state) {
  state.retune_at.reset();
  const bool on_air = listening(state);

  std::vector<std::string> desired;
  if (on_air) {
    desired = channel_names(state.settings.hz, state.settings.tone);
    if (state.scanning()) {
      for (const auto& memory : state.settings.memories) {
        if (memory) append_unique(desired, channel_names(memory->hz, memory->tone));
      }
    }
  }

  // Names to drop are collected first, because erasing from the map inside the range-for over it
  // would invalidate the loop's iterator.
  std::vector<std::string> undesired;
  for (const auto& [name, entry] : state.channels) {
    if (std::ranges::find(desired, name) == desired.end()) undesired.push_back(name);
  }
  for (const auto& name : undesired) {
    state.hub->disconnect_channel(name);
    state.channels.erase(name);
  }

  std::optional<std::string> transmit;
  // While scanning there is no transmit room, so the hub is handed nullopt; the same happens when
  // not listening.
  if (on_air && !state.scanning()) transmit = transmit_channel_name(state.settings.hz, state.settings.tone);
  state.hub->set_active_channel(transmit);

  const Instant now = state.now();
  for (const auto& name : desired) {
    const auto found = state.channels.find(name);
    if (found != state.channels.end()) {
      const ChannelState& entry = found->second;
      // A known room is asked again only when it waits in RetryAt and its instant is not in the
      // future; Requested, Connecting and Connected rooms are left alone.
      if (entry.kind != ChannelState::Kind::RetryAt || entry.retry_at > now) continue;
    }
    // Without a session token no room is marked or requested, so the next call tries again.
    if (!state.session_token) continue;
    // The room is marked Requested before the job starts, so a repeated call does not request it
    // twice.
    state.channels[name] = ChannelState::requested();
    start_token_job(state, name);
  }
}

void stop_scan_on_slot(RadioState& state) {
  stop_scan(state);
  if (state.scan_slot < state.settings.memories.size()) {
    if (const auto& memory = state.settings.memories[state.scan_slot]) {
      state.settings.hz = memory->hz;
      state.settings.tone = memory->tone;
    }
  }
  state.retune_at = state.now();
  join_channels(state);
}

void leave_channels(RadioState& state) {
  state.hub->set_active_channel(std::nullopt);
  for (const auto& [name, entry] : state.channels) state.hub->disconnect_channel(name);
  state.channels.clear();
}

bool memory_has_activity(const std::array<std::optional<service::Memory>, 4>& memories,
                         const std::vector<voice::ActiveSpeaker>& speakers, std::size_t slot) {
  if (slot >= memories.size() || !memories[slot]) return false;
  const service::Memory& memory = *memories[slot];
  const std::vector<std::string> names = channel_names(memory.hz, memory.tone);
  return std::ranges::any_of(speakers, [&](const voice::ActiveSpeaker& speaker) {
    // Absolute difference taken without going through a signed type, because both values are
    // unsigned.
    const std::uint64_t distance =
        speaker.frequency > memory.hz ? speaker.frequency - memory.hz : memory.hz - speaker.frequency;
    return speaker.speaking && distance <= kActivityRange && std::ranges::find(names, speaker.channel) != names.end();
  });
}

}  // namespace mv::panel
