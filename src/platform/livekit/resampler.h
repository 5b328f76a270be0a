#pragma once
// libwebrtc's remix-and-resample of 16-bit PCM, one 10 ms frame per call; the filter state runs on from
// call to call, so one instance serves one continuous stream. Not for concurrent use.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/livekit/ffi_client.h"

namespace mv::livekit {

class Resampler {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Resampler>, std::string> create();

  // `samples` holds samples_per_channel × num_channels interleaved samples. Returns the converted
  // frame, interleaved in dest_num_channels channels at dest_sample_rate.
  [[nodiscard]] std::expected<std::vector<std::int16_t>, std::string> remix_and_resample(
      std::span<const std::int16_t> samples, std::uint32_t samples_per_channel, std::uint32_t num_channels,
      std::uint32_t sample_rate, std::uint32_t dest_num_channels, std::uint32_t dest_sample_rate);

  Resampler(FfiClient& ffi, OwnedHandle handle) : ffi_(ffi), handle_(std::move(handle)) {}

 private:
  FfiClient& ffi_;
  OwnedHandle handle_;
};

}  // namespace mv::livekit
