#pragma once
// libwebrtc's audio processing module (echo canceller, gain controller, high-pass filter, noise
// suppression) over 10 ms frames of 16-bit PCM, processed in place. Not for concurrent use.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/livekit/ffi_client.h"

namespace mv::livekit {

class Apm {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Apm>, std::string> create(bool echo_canceller, bool gain_controller,
                                                                 bool high_pass_filter, bool noise_suppression);

  // `frame` holds exactly 10 ms: sample_rate / 100 × channels interleaved samples.
  [[nodiscard]] std::expected<void, std::string> process_stream(std::span<std::int16_t> frame, std::uint32_t sample_rate,
                                                  std::uint32_t channels);
  // The far-end (played) audio that the echo canceller subtracts; same shape as process_stream.
  [[nodiscard]] std::expected<void, std::string> process_reverse_stream(std::span<std::int16_t> frame, std::uint32_t sample_rate,
                                                          std::uint32_t channels);
  [[nodiscard]] std::expected<void, std::string> set_stream_delay_ms(int delay_ms);

  Apm(FfiClient& ffi, OwnedHandle handle) : ffi_(ffi), handle_(std::move(handle)) {}

 private:
  FfiClient& ffi_;
  OwnedHandle handle_;
};

}  // namespace mv::livekit
