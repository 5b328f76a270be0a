#include "voice/playback_feeder.h"

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "voice/output_conformer.h"

namespace mv::voice {
namespace {

// The longest the feeder waits for the device to draw before it looks at the stop
// flag again (a device that stopped drawing, or a stream being released).
constexpr auto kFeederPause = std::chrono::milliseconds(10);

}  // namespace

void voice_out_thread(FeederState state) {
  OutputConformer conformer(state.sample_rate, state.channels);
  if (state.stop->load()) return;
  std::array<std::int16_t, kRenderBlockSamples> buffer{};
  for (;;) {
    if (state.queue->samples.size() >= state.target + state.queue->extra.load(std::memory_order_relaxed)) {
      (void)state.queue->drawn.try_acquire_for(kFeederPause);
      if (state.stop->load()) return;
      continue;
    }
    state.render(RenderBlock(buffer));
    const std::vector<std::int16_t> converted = conformer.convert(RenderBlock(buffer));
    if (converted.empty()) {
      // Nothing can be produced for this device (no converter): pause as if the
      // queue were full, so the loop neither spins nor misses the stop flag.
      std::this_thread::sleep_for(kFeederPause);
      if (state.stop->load()) return;
      continue;
    }
    state.queue->samples.write(converted);
  }
}

}  // namespace mv::voice
