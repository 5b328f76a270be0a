#pragma once

// One task per registered channel: joins the room, serves the hub's commands and
// the room's events. What connect_channel hands to a new task, and the entry points into the
// room layer that the hub needs.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "voice/channel_command.h"

namespace mv::livekit {
class AudioSource;
}

namespace mv::voice {

struct HubShared;

struct ChannelLaunch {
  std::string name;
  std::string url;
  std::string token;
  std::shared_ptr<HubShared> shared;
  std::shared_ptr<std::atomic<bool>> keyed;
  CommandReceiver commands;
  std::uint64_t generation = 0;
  std::shared_ptr<livekit::AudioSource> source;
};

// Whether the room layer (the LiveKit native library) can be used; its error text if not.
std::expected<void, std::string> channel_layer_ready();

// A native audio source for one channel: 48000 Hz mono, 100 ms queue, the source's
// own processing off. None when the library refuses it.
std::shared_ptr<livekit::AudioSource> make_channel_source();

// Starts the channel's task on the hub's runtime (on a strand of its own).
void spawn_channel_task(ChannelLaunch launch);

} // namespace mv::voice
