#pragma once

// The voice engine's contact with sound hardware: device look-up by name, the
// microphone and speaker streams, and the playback feeder.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voice/far_end.h"
#include "voice/mixer.h"

namespace mv::voice {

struct HubShared;

// What the hub keeps for an open microphone. Releasing it sets the stop flag, then
// closes the device stream (if any).
struct CaptureHandle {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 1;
  ~CaptureHandle() { stop->store(true); }
};

// What the hub keeps for an open speaker.
struct PlaybackHandle {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  ~PlaybackHandle() { stop->store(true); }
};

// Opens the stored (or default) microphone and starts "mv-voice-in"; on failure the
// slot is left as it was.
void start_capture(const std::shared_ptr<HubShared>& shared, std::unique_ptr<CaptureHandle>& slot);

std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback(
    const std::optional<std::string>& output_name, std::shared_ptr<SharedMixer> mixer,
    std::shared_ptr<FarEndQueue> far_end);

std::vector<std::string> list_input_devices();
std::vector<std::string> list_output_devices();

} // namespace mv::voice
