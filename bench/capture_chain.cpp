// The capture chain per 10 ms block: the radio voice effect alone, and the whole
// chain (conform to 48 kHz mono, clean with libwebrtc's APM, colour with RadioFx).
// One block is 10 ms of audio, so ns per block / 10^7 is the share of one core.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <cstdint>
#include <vector>

#include "voice/capture.h"
#include "voice/dsp.h"
#include "voice/fake_devices.h"
#include "voice/hub.h"
#include "voice/radio_fx.h"

namespace {

using namespace mv::voice;

std::vector<std::int16_t> voice_like(std::size_t n, std::uint32_t rate, std::uint32_t channels) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i / channels) / rate;
    v[i] = static_cast<std::int16_t>(6000.0 * std::sin(2 * 3.141592653589793 * 180.0 * t) +
                                     2000.0 * std::sin(2 * 3.141592653589793 * 1230.0 * t));
  }
  return v;
}

void BM_RadioFxBlock(benchmark::State& state) {
  RadioFx fx;
  const auto input = voice_like(48000, 48000, 1);
  std::vector<std::int16_t> block(kBlockFrames);
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), kBlockFrames, block.begin());
    fx.process(block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
    at = (at + kBlockFrames) % input.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RadioFxBlock);

// One 10 ms device buffer through conform + clean + effect, as voice_in_thread does.
void BM_CaptureChainBlock(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto channels = static_cast<std::uint32_t>(state.range(1));
  InputConformer conformer(rate, channels);
  Cleaner cleaner(true, true, false);
  RadioFx fx;
  const std::size_t piece = conformer.piece_samples();
  const auto input = voice_like(piece * 100, rate, channels);
  const std::vector<std::int16_t> far(kBlockFrames, 0);
  std::vector<std::int16_t> conformed, cleaned;
  std::size_t at = 0;
  for (auto _ : state) {
    cleaner.process_reverse(far);
    conformed.clear();
    conformer.push(std::span(input).subspan(at, piece), conformed);
    cleaned.clear();
    cleaner.process(conformed, cleaned);
    for (std::size_t b = 0; b + kBlockFrames <= cleaned.size(); b += kBlockFrames) {
      benchmark::DoNotOptimize(rms_level(std::span(cleaned).subspan(b, kBlockFrames)));
      fx.process(cleaned.data() + b, kBlockFrames);
    }
    benchmark::DoNotOptimize(cleaned.data());
    at = (at + piece) % input.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureChainBlock)->Args({48000, 1})->Args({44100, 2})->Args({48000, 2})->UseRealTime();

// Kilobytes of a /proc/self/status field ("VmHWM", "VmRSS").
double status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  return 0.0;
}

// A powered hub with the synthetic microphone and speaker, capture and playback
// running for three seconds: the resident memory it takes.
void BM_HubWithSyntheticDevices(benchmark::State& state) {
  const double before = status_kb("VmRSS");
  for (auto _ : state) {
    auto hub = VoiceHub::create([](const HubEvent&) {}, synthetic_device_backend());
    if (!hub) {
      state.SkipWithError(hub.error().c_str());
      break;
    }
    (*hub)->set_enabled(true);
    (*hub)->ensure_capture();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    state.counters["rss_kb"] = status_kb("VmRSS");
    state.counters["peak_rss_kb"] = status_kb("VmHWM");
    state.counters["rss_before_kb"] = before;
    state.counters["mic_level"] = (*hub)->mic_level();
  }
}
BENCHMARK(BM_HubWithSyntheticDevices)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
