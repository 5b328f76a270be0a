#pragma once

// The voice engine's unit of sound: 10 ms at 48000 Hz. Capture cleans, measures and
// sends it; the mixer takes one from every speaker per render.

#include <cstddef>

namespace mv::voice {

// Frames in one block: 480 samples of mono voice.
inline constexpr std::size_t kBlockFrames = 480;
// Samples in one rendered block: its frames in stereo, interleaved left and right.
inline constexpr std::size_t kRenderBlockSamples = 2 * kBlockFrames;

}  // namespace mv::voice
