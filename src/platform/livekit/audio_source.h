#pragma once
// A native (libwebrtc) audio source that local tracks are made from; fed with 16-bit PCM frames.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/livekit/ffi_client.h"

namespace mv::livekit {

class AudioSource {
 public:
  // The source's own processing (echo cancellation, noise suppression, auto gain) is off.
  // queue_ms is the library's buffer (a multiple of 10 ms; 0 means unbuffered).
  [[nodiscard]] static std::expected<std::shared_ptr<AudioSource>, std::string> create(std::uint32_t sample_rate,
                                                                         std::uint32_t channels,
                                                                         std::uint32_t queue_ms);

  // Queues interleaved samples (a whole number of frames of `channels`); the samples are copied.
  // `done` is called exactly once: on the library's thread when the capture completes (with the
  // library's error text, if any), or at once on this thread when the request cannot be made.
  // An empty span completes at once without error.
  void capture_frame(std::span<const std::int16_t> samples, std::uint32_t sample_rate, std::uint32_t channels,
                     std::function<void(std::optional<std::string> error)> done);

  std::uint64_t handle() const { return handle_.id(); }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint32_t channels() const { return channels_; }

  AudioSource(FfiClient& ffi, OwnedHandle handle, std::uint32_t sample_rate, std::uint32_t channels)
      : ffi_(ffi), handle_(std::move(handle)), sample_rate_(sample_rate), channels_(channels) {}

 private:
  FfiClient& ffi_;
  OwnedHandle handle_;
  std::uint32_t sample_rate_;
  std::uint32_t channels_;
};

}  // namespace mv::livekit
