/*
 * Converts each rendered 48000 Hz stereo block to the device's format. A block is copied unchanged
 * when the device already matches; otherwise one converter made in the constructor remixes and
 * resamples it. When no converter could be made, every non-matching block comes back empty.
 */
#include "voice/output_conformer.h"

#include "platform/livekit/resampler.h"

namespace mv::voice {

OutputConformer::OutputConformer(std::uint32_t sample_rate, std::uint32_t channels)
    : sample_rate_(sample_rate), channels_(channels), pass_through_(sample_rate == 48000 && channels == 2) {
  if (auto resampler = livekit::Resampler::create()) resampler_ = std::move(*resampler);
}

OutputConformer::~OutputConformer() = default;
OutputConformer::OutputConformer(OutputConformer&&) noexcept = default;

std::vector<std::int16_t> OutputConformer::convert(RenderBlock block) {
  if (pass_through_) return std::vector<std::int16_t>(block.begin(), block.end());
  if (!resampler_) return {};
  // Frames per channel are half the interleaved stereo block.
  auto out = resampler_->remix_and_resample(block, kRenderBlockSamples / 2, 2, 48000, channels_, sample_rate_);
  if (!out) return {};
  return std::move(*out);
}

}  // namespace mv::voice
