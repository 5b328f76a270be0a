// Cost of one 10 ms frame through LiveKit's native audio processing, as the capture chain uses it
// (each call is one request through the FFI library).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/livekit/apm.h"
#include "platform/livekit/resampler.h"

namespace {

// A 440 Hz sine at amplitude 8000, count samples long at the given rate.
std::vector<std::int16_t> tone(std::size_t count, std::uint32_t rate) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] =
        static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  }
  return out;
}

void BM_ApmProcessStream(benchmark::State& state) {
  // The first flag follows the benchmark argument, so both runs measure the same processing except
  // for that one setting.
  auto apm = mv::livekit::Apm::create(state.range(0) != 0, true, true, true);
  if (!apm) {
    state.SkipWithError(apm.error().c_str());
    return;
  }
  // 480 samples at 48 kHz are one 10 ms mono frame.
  const auto source = tone(480, 48000);
  std::vector<std::int16_t> frame;
  for (auto _ : state) {
    // The frame is refilled from source before each call, so every iteration feeds the same input.
    frame = source;
    if (state.range(0) != 0) {
      // With echo cancellation on, the reverse stream is fed first, as the capture chain does.
      auto reverse = (*apm)->process_reverse_stream(frame, 48000, 1);
      benchmark::DoNotOptimize(reverse);
      frame = source;
    }
    auto result = (*apm)->process_stream(frame, 48000, 1);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ApmProcessStream)->Arg(0)->Arg(1)->ArgName("echo_cancel");

void BM_RemixAndResample44k1StereoTo48kMono(benchmark::State& state) {
  auto resampler = mv::livekit::Resampler::create();
  if (!resampler) {
    state.SkipWithError(resampler.error().c_str());
    return;
  }
  // 882 samples are 441 stereo frames, 10 ms at 44.1 kHz, converted to one 48 kHz channel.
  const auto input = tone(882, 44100);
  for (auto _ : state) {
    auto out = (*resampler)->remix_and_resample(input, 441, 2, 44100, 1, 48000);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RemixAndResample44k1StereoTo48kMono);

}  // namespace

BENCHMARK_MAIN();
