#include "voice/playback_feeder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include "voice/output_conformer.h"

namespace mv::voice {
namespace {

// The longest the feeder waits for the device to ask before it looks at the stop
// flag again (a device that stopped asking, or a stream being released).
constexpr auto kFeederPause = std::chrono::milliseconds(10);

}  // namespace

std::size_t feeder_block_samples(std::uint32_t sample_rate, std::uint32_t channels) {
  return static_cast<std::size_t>(sample_rate / 100) * channels;
}

void voice_out_thread(FeederState state) {
  OutputConformer conformer(state.sample_rate, state.channels);
  if (state.stop->load()) return;
  const std::size_t whole_block = feeder_block_samples(state.sample_rate, state.channels);
  std::array<std::int16_t, kRenderBlockSamples> buffer{};
  // The converted block being written, and how much of it the device has taken.
  std::vector<std::int16_t> block;
  std::size_t taken = 0;
  for (;;) {
    const auto stream = state.stream.lock();
    std::size_t room = stream ? stream->writable() : 0;
    // A new block waits for room for all of it (or for the device's whole target,
    // should that be smaller).
    if (taken == block.size() && room > 0 && room < whole_block && room < stream->target()) room = 0;
    // A stream that is full or gone is waited on alike.
    if (room == 0) {
      if (state.asks->try_acquire_for(kFeederPause)) {
        // Asks that came while the feeder was writing are answered by this pass too;
        // dropping them keeps the count far from the semaphore's bound.
        while (state.asks->try_acquire()) {
        }
      }
      if (state.stop->load()) return;
      continue;
    }
    if (taken == block.size()) {
      state.render(RenderBlock(buffer));
      block = conformer.convert(RenderBlock(buffer));
      taken = 0;
    }
    const std::size_t n = std::min(room, block.size() - taken);
    if (n == 0 || !stream->write(std::span(block).subspan(taken, n))) {
      // Nothing can be produced for this device (no converter), or it took nothing:
      // pause as if it were full, so the loop neither spins nor misses the stop flag.
      std::this_thread::sleep_for(kFeederPause);
      if (state.stop->load()) return;
      continue;
    }
    taken += n;
  }
}

}  // namespace mv::voice
