#include "voice/channel_task.h"

// Interim: the room layer is not in this branch yet. Channels register but never join.
namespace mv::voice {

std::expected<void, std::string> channel_layer_ready() { return {}; }
std::shared_ptr<livekit::AudioSource> make_channel_source() { return nullptr; }
void spawn_channel_task(ChannelLaunch) {}

} // namespace mv::voice
