#include "voice/channel_task.h"


// Interim: the room layer is not in this branch yet. Channels register but never join.
namespace mv::voice {

std::expected<void, std::string> channel_layer_ready() { return {}; }
std::shared_ptr<livekit::AudioSource> make_channel_source() { return nullptr; }
asio::awaitable<void> channel_task(ChannelLaunch) { co_return; }
void spawn_channel_task(ChannelLaunch) {}
std::string track_key(std::uint64_t generation, const std::string& track_sid) {
  return std::to_string(generation) + ":" + track_sid;
}
std::string track_key_prefix(std::uint64_t generation) { return std::to_string(generation) + ":"; }

} // namespace mv::voice
