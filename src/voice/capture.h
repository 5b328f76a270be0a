#pragma once

// The capture chain of "mv-voice-in": microphone chunks are conformed to 48000 Hz
// mono, cleaned by libwebrtc's audio processing module, measured, gated by VOX,
// coloured by RadioFx and handed to the audio source of every keyed channel.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <span>
#include <vector>

#include "voice/audio_backend.h"
#include "voice/block_size.h"
#include "voice/capture_channel.h"
#include "voice/diagnostics.h"

namespace mv::livekit {
class Apm;
class Resampler;
}  // namespace mv::livekit

namespace mv::voice {

struct HubShared;

// Converts device audio to 48000 Hz mono, 10 ms piece by 10 ms piece; what does not
// fill a piece waits for the next push.
class InputConformer {
 public:
  // Conversion failures are counted in `diagnostics` when given.
  InputConformer(std::uint32_t sample_rate, std::uint32_t channels, Diagnostics* diagnostics = nullptr);
  ~InputConformer();
  InputConformer(InputConformer&&) noexcept;

  // Appends every complete piece, converted, to `out`.
  void push(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out);

  // channels × floor(rate / 100) device samples.
  std::size_t piece_samples() const { return static_cast<std::size_t>(sample_rate_ / 100) * channels_; }
  std::size_t pending_samples() const { return pending_.size() - consumed_; }

 private:
  std::vector<std::int16_t> pending_;
  std::size_t consumed_ = 0;
  std::unique_ptr<livekit::Resampler> resampler_;
  std::uint32_t sample_rate_;
  std::uint32_t channels_;
  Diagnostics* diagnostics_;
};

// The audio processing module with the switches it was built with, and the partial
// 10 ms frames of both directions.
class Cleaner {
 public:
  // Refusals of the processing module go on unprocessed, counted in `diagnostics` when
  // given.
  Cleaner(bool noise_suppression, bool echo_cancellation, bool gain_control, Diagnostics* diagnostics = nullptr);
  ~Cleaner();

  // Appends conformed samples; moves every whole number of blocks to `out` and
  // cleans them there in place.
  void process(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out);
  // Appends far-end samples; feeds every whole block to the echo canceller.
  void process_reverse(std::span<const std::int16_t> samples);

  bool noise_suppression() const { return noise_suppression_; }
  bool echo_cancellation() const { return echo_cancellation_; }
  bool gain_control() const { return gain_control_; }
  bool has_module() const { return apm_ != nullptr; }
  std::size_t forward_pending() const { return forward_pending_.size(); }
  std::size_t reverse_pending() const { return reverse_pending_.size(); }

 private:
  std::vector<std::int16_t> forward_pending_;
  std::vector<std::int16_t> reverse_pending_;
  std::unique_ptr<livekit::Apm> apm_;
  bool noise_suppression_;
  bool echo_cancellation_;
  bool gain_control_;
  Diagnostics* diagnostics_;

  void absorb(std::string_view what, const std::expected<void, std::string>& result);
};

// One step of the VOX gate at `now` ms: a level at or above the threshold holds the
// gate open for 600 ms. Returns whether the gate is open.
bool vox_gate_step(double& hold_until, float level, float threshold, double now);

// A microphone stream that has opened, and the receiving end of its capture channel.
struct OpenedMicrophone {
  std::unique_ptr<CaptureHandle> handle;
  CaptureReceiver receiver;
};

// Opens the named microphone (none: the system default) on `audio`. It waits for the
// sound server as long as that takes: call it with no hub lock held.
[[nodiscard]] std::expected<OpenedMicrophone, std::string> open_microphone(const AudioBackend& audio,
                                                                          const std::optional<std::string>& name);

// Starts "mv-voice-in" on a microphone the hub keeps: `sample_rate` and `channels` are
// its stream's, `released` its handle's stop flag. A thread that cannot start is noted;
// the microphone's chunks are then dropped.
void start_voice_in(const std::shared_ptr<HubShared>& shared, CaptureReceiver receiver, std::uint32_t sample_rate,
                    std::uint32_t channels, std::shared_ptr<std::atomic<bool>> released);

// Body of "mv-voice-in"; returns when the capture channel closes.
void voice_in_thread(CaptureReceiver receiver, std::shared_ptr<HubShared> shared, std::uint32_t sample_rate,
                     std::uint32_t channels);

}  // namespace mv::voice
