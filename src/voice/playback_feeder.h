#pragma once

// The playback feeder "mv-voice-out": renders the receive mix block by block, converted
// to the device's rate and channels, and writes it straight into the output stream as
// the device asks: a new block once the device has room for all of it, and never past
// the device's target (the rest of a block waits for the next ask).

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>

#include "platform/audio_io.h"
#include "voice/render_block.h"

namespace mv::voice {

// Released by the output device each time it asks for audio, on the device's thread:
// an atomic add and, with the feeder waiting, a futex wake; it never blocks.
using DeviceAsks = std::counting_semaphore<1 << 30>;

struct FeederState {
  BlockRenderer render;
  std::shared_ptr<std::atomic<bool>> stop;
  // Held by the playback handle; the feeder writes while it lasts.
  std::weak_ptr<platform::OutputStream> stream;
  std::shared_ptr<DeviceAsks> asks;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 2;
};

// A block of the device's rate and channels as the feeder waits room for: 10 ms.
std::size_t feeder_block_samples(std::uint32_t sample_rate, std::uint32_t channels);

// Body of "mv-voice-out": while the stream has room, writes what it takes of the block
// in hand, rendering the next block once this one is all written and the stream has
// room for a whole block; then waits until the device asks again (at most 10 ms).
// Ends after a wait once the stop flag is set.
void voice_out_thread(FeederState state);

}  // namespace mv::voice
