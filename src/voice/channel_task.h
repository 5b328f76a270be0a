#pragma once

// One task per registered channel: joins the channel's room, then serves the hub's
// commands and the room's events until the queue closes or the room goes away.

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "voice/channel_command.h"
#include "voice/running_tasks.h"

namespace mv::livekit {
class AudioSource;
}

namespace mv::voice {

struct HubShared;

// Everything connect_channel hands to a new channel task.
struct ChannelLaunch {
  std::string name;
  std::string url;
  std::string token;
  std::shared_ptr<HubShared> shared;
  std::shared_ptr<std::atomic<bool>> keyed;
  CommandReceiver commands;
  std::uint64_t generation = 0;
  std::shared_ptr<livekit::AudioSource> source;
  // Counts the task among the hub's running channel tasks until it has ended.
  RunningTasks::Token running;
};

// Whether the room layer (the LiveKit native library) can be used; its error text if not.
[[nodiscard]] std::expected<void, std::string> channel_layer_ready();

// A native audio source for one channel: 48000 Hz mono, no queue, the source's
// own processing off. None when the library refuses it.
std::shared_ptr<livekit::AudioSource> make_channel_source();

// The task itself; reports through the hub's event callback, and only while its
// connection is the registered one.
asio::awaitable<void> channel_task(ChannelLaunch launch);

// Starts channel_task on the hub's runtime, on a strand of its own.
void spawn_channel_task(ChannelLaunch launch);

// "{generation}:{track sid}", and the "{generation}:" prefix one connection's keys share.
std::string track_key(std::uint64_t generation, const std::string& track_sid);
std::string track_key_prefix(std::uint64_t generation);

}  // namespace mv::voice
