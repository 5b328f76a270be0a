#pragma once

// Converts rendered blocks (48000 Hz stereo) to the speaker's rate and channels.

#include <cstdint>
#include <memory>
#include <vector>

#include "voice/render_block.h"

namespace mv::livekit {
class Resampler;
}  // namespace mv::livekit

namespace mv::voice {

class OutputConformer {
 public:
  OutputConformer(std::uint32_t sample_rate, std::uint32_t channels);
  ~OutputConformer();
  OutputConformer(OutputConformer&&) noexcept;

  // The block in the device's rate and channels; empty when it cannot be converted
  // (no converter could be made, or the conversion failed).
  std::vector<std::int16_t> convert(RenderBlock block);

 private:
  std::unique_ptr<livekit::Resampler> resampler_;
  std::uint32_t sample_rate_;
  std::uint32_t channels_;
  bool pass_through_;
};

}  // namespace mv::voice
