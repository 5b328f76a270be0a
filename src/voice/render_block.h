#pragma once

// What a speaker, real or synthetic, asks of the receive mix: the next rendered
// block, on demand.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace mv::voice {

// One block: 480 stereo frames at 48000 Hz, interleaved left and right.
inline constexpr std::size_t kRenderBlockSamples = 960;

using RenderBlock = std::span<std::int16_t, kRenderBlockSamples>;
// Renders the next block of the receive mix (and sends its mono copy to the far end).
using BlockRenderer = std::function<void(RenderBlock)>;

}  // namespace mv::voice
