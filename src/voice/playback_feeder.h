#pragma once

// The playback feeder "mv-voice-out": renders the receive mix block by block into the
// speaker's queue, converted to the device's rate and channels, and keeps the queue
// at its target.

#include <atomic>
#include <cstdint>
#include <memory>

#include "voice/playback_queue.h"
#include "voice/render_block.h"

namespace mv::voice {

struct FeederState {
  BlockRenderer render;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PlaybackQueue> queue;
  std::size_t target = 0;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 2;
};

// Body of "mv-voice-out": renders back to back until the queue holds the target and
// the queue's extra on top of it, then waits until the device draws from the queue
// (at most 10 ms); ends after a wait once the stop flag is set.
void voice_out_thread(FeederState state);

}  // namespace mv::voice
