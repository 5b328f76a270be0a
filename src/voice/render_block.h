#pragma once

// What a speaker, real or synthetic, asks of the receive mix: the next rendered
// block, on demand.

#include <cstdint>
#include <functional>
#include <span>

#include "voice/block_size.h"

namespace mv::voice {

using RenderBlock = std::span<std::int16_t, kRenderBlockSamples>;
// Renders the next block of the receive mix (and sends its mono copy to the far end).
using BlockRenderer = std::function<void(RenderBlock)>;

}  // namespace mv::voice
