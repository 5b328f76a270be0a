// Cost of one 10 ms receive render with several heard speakers, and of the longest cue.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "voice/cues.h"
#include "voice/mixer.h"
#include "voice/render.h"

namespace {

using namespace mv::voice;

// The receiver's own frequency, 146.52 MHz; speakers are placed relative to it.
constexpr std::uint64_t kOwn = 146'520'000;

// One block of noise scaled by 12000, seeded per speaker so that each voice differs.
std::vector<std::int16_t> voice_block(int seed) {
  std::vector<std::int16_t> samples(kBlockFrames);
  Xorshift64 noise{0x1234567ull + static_cast<std::uint64_t>(seed)};
  for (auto& s : samples) s = static_cast<std::int16_t>(noise.signed_unit() * 12000.0f);
  return samples;
}

void BM_RenderBlock(benchmark::State& state) {
  const int speakers = static_cast<int>(state.range(0));
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 1;
  std::vector<std::vector<std::int16_t>> voices;
  std::vector<std::string> rooms;
  std::vector<std::string> identities;
  for (int i = 0; i < speakers; ++i) {
    rooms.push_back("room" + std::to_string(i % 4));
    identities.push_back("speaker" + std::to_string(i));
    // Spread over the whole window: own frequency, then up to 24 kHz either side.
    const std::uint64_t offset = static_cast<std::uint64_t>(i) * 1500;
    // The room, identity and "1:t" key used here must match the ones push_speaker_audio uses
    // below.
    RemoteSpeaker& s = mixer.speaker_entry(rooms[i], identities[i], "1:t");
    // Odd speakers sit below and even ones above: i=1 gives 146,518,500 and i=2 gives 146,523,000.
    // At 16 speakers, i=15 reaches 22,500 Hz below.
    s.frequency = i % 2 ? kOwn - offset : kOwn + offset;
    s.key_on = true;
    voices.push_back(voice_block(i));
  }
  FarEndQueue far_end;
  std::array<std::int16_t, kRenderBlockSamples> out{};
  for (auto _ : state) {
    // Feed every speaker one block of voice, outside the measured time.
    for (int i = 0; i < speakers; ++i) {
      mixer.push_speaker_audio(rooms[i], identities[i], "1:t", voices[i], mixer.render_clock);
    }
    // Cleared on every iteration, so the queue does not grow across the run.
    far_end.clear();
    const auto start = std::chrono::steady_clock::now();
    render_block(mixer, out, far_end);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out.data());
    // Only render_block is timed; the feeding above lies outside the manual time.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["audible"] = static_cast<double>(mixer.active_speakers().size());
}
BENCHMARK(BM_RenderBlock)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SynthPowerOn(benchmark::State& state) {
  std::uint64_t seed = 1;
  // The seed changes on every iteration, so each cue is synthesized anew.
  for (auto _ : state) benchmark::DoNotOptimize(synth_cue(Cue{CueId::PowerOn}, ++seed));
}
BENCHMARK(BM_SynthPowerOn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
