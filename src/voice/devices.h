#pragma once

// The voice engine's contact with sound hardware: device look-up by name, the
// microphone and speaker streams, and the playback feeder "mv-voice-out". When
// MV_VOICE_FAKE is present in the environment the synthetic devices run instead.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_io.h"
#include "voice/capture_channel.h"
#include "voice/far_end.h"
#include "voice/mixer.h"
#include "voice/playback_queue.h"

namespace mv::voice {

struct HubShared;

// What the hub keeps for an open microphone. Releasing it sets the stop flag, then
// closes the device stream (if any), whose callback holds the capture channel's sender.
struct CaptureHandle {
  std::unique_ptr<platform::AudioStream> stream;  // none while the synthetic microphone runs
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 1;
  ~CaptureHandle() {
    stop->store(true);
    stream.reset();
  }
};

// What the hub keeps for an open speaker. Releasing it sets the stop flag (the feeder
// ends after its next pause), then closes the device stream.
struct PlaybackHandle {
  std::unique_ptr<platform::AudioStream> stream;  // none while the synthetic speaker runs
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  ~PlaybackHandle() {
    stop->store(true);
    stream.reset();
  }
};

// 480 stereo frames at 48000 Hz: one rendered block of the receive mix.
using RenderBlock = std::span<std::int16_t, 960>;
// Renders the next block of the receive mix (and sends its mono copy to the far end).
using BlockRenderer = std::function<void(RenderBlock)>;

// The renderer of the hub's receive mixer: takes the mixer lock for one block.
BlockRenderer mixer_renderer(std::shared_ptr<SharedMixer> mixer, std::shared_ptr<FarEndQueue> far_end);

// Whether MV_VOICE_FAKE is present (any value, also empty); read at every call.
bool fake_devices_selected();

// The named endpoint of that direction, else the system default (none if there is none).
std::optional<platform::AudioEndpoint> find_device(const std::optional<std::string>& name, bool input);
// Empty when the layer cannot give the name.
std::string device_name(const platform::AudioEndpoint& device);
std::vector<std::string> list_input_devices();
std::vector<std::string> list_output_devices();

[[nodiscard]] std::expected<std::unique_ptr<CaptureHandle>, std::string> open_capture(const std::optional<std::string>& input_name,
                                                                        CaptureSender sender);

// Opens the stored (or default) microphone and starts "mv-voice-in"; on failure the
// slot is left as it was. Call with the hub's devices lock held.
void start_capture(const std::shared_ptr<HubShared>& shared, std::unique_ptr<CaptureHandle>& slot);

[[nodiscard]] std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback(const std::optional<std::string>& output_name,
                                                                          std::shared_ptr<SharedMixer> mixer,
                                                                          std::shared_ptr<FarEndQueue> far_end);

// Opens an output stream on a known endpoint with the given configuration; the part
// of open_playback after the device look-up.
[[nodiscard]] std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback_on(const platform::AudioEndpoint& device,
                                                                             const platform::StreamConfig& config,
                                                                             BlockRenderer render);

// The input callbacks: one chunk per device buffer, also an empty one. f32 samples
// become clamp(round(x × 32767)), halves away from zero.
void capture_callback_f32(const CaptureSender& sender, std::span<const float> in);
void capture_callback_i16(const CaptureSender& sender, std::span<const std::int16_t> in);

struct FeederState {
  BlockRenderer render;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PlaybackQueue> queue;
  std::size_t target = 0;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 2;
};

// Body of "mv-voice-out": renders back to back until the queue holds the target,
// then polls every 3 ms; ends after a pause once the stop flag is set.
void voice_out_thread(FeederState state);

// Starts a detached thread with that name (cut to the system's 15 bytes); the
// system's text when it cannot be started.
[[nodiscard]] std::expected<void, std::string> spawn_named(std::string_view name, std::function<void()> body);

}  // namespace mv::voice
