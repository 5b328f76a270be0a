#include "voice/devices.h"

// Interim bodies: the audio-device layer replaces them.
namespace mv::voice {

void start_capture(const std::shared_ptr<HubShared>&, std::unique_ptr<CaptureHandle>&) {}

std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback(const std::optional<std::string>&,
                                                                          std::shared_ptr<SharedMixer>,
                                                                          std::shared_ptr<FarEndQueue>) {
  return std::unexpected("no speakers");
}

std::vector<std::string> list_input_devices() { return {}; }
std::vector<std::string> list_output_devices() { return {}; }

} // namespace mv::voice
