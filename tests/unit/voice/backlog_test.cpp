#include "voice/backlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <numbers>
#include <vector>

namespace mv::voice {
namespace {

constexpr std::size_t kBlock = kBlockFrames;
constexpr double kAmplitude = 8000.0;
constexpr double kHz = 440.0;

// A 440 Hz voice, with pauses of `pause_ms` after every 300 ms when pause_ms > 0.
std::vector<std::int16_t> voice(double seconds, int pause_ms) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 48000));
  const std::size_t period = 48 * static_cast<std::size_t>(300 + pause_ms);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool pause = pause_ms > 0 && i % period >= 48 * 300;
    out[i] = pause ? 0 : static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(2 * std::numbers::pi * kHz * i / 48000)));
  }
  return out;
}

struct Played {
  std::vector<std::int16_t> samples;
  std::size_t queued_at_end = 0;
};

// What a speaker's renders take from the queue: `standing` samples wait before the first
// render, and the next block arrives before every render except the `stalled` ones
// (the rest of the voice comes that much later).
Played play(const std::vector<std::int16_t>& signal, std::size_t standing, const std::vector<std::size_t>& stalled) {
  std::deque<std::int16_t> queue(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(standing));
  std::size_t next = standing;
  Backlog backlog;
  Played played;
  for (std::size_t block = 0; next < signal.size(); ++block) {
    if (std::ranges::find(stalled, block) == stalled.end()) {
      const std::size_t until = std::min(signal.size(), next + kBlock);
      queue.insert(queue.end(), signal.begin() + static_cast<std::ptrdiff_t>(next),
                   signal.begin() + static_cast<std::ptrdiff_t>(until));
      next = until;
    }
    bound_backlog(backlog, queue);
    const std::size_t count = std::min(queue.size(), kBlock);
    played.samples.insert(played.samples.end(), queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
  }
  played.queued_at_end = queue.size();
  return played;
}

std::vector<std::int16_t> loud(const std::vector<std::int16_t>& samples) {
  std::vector<std::int16_t> out;
  std::ranges::copy_if(samples, std::back_inserter(out), [](std::int16_t s) { return std::abs(s) > kQuietSample; });
  return out;
}

int largest_step(const std::vector<std::int16_t>& samples) {
  int step = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) step = std::max(step, std::abs(samples[i] - samples[i - 1]));
  return step;
}

// A standing backlog of 30 ms comes down to the target; the listener hears no voice go
// missing where the voice has pauses, and no splice where it has none.
TEST(Backlog, ASurplusGoesWhereItIsNotHeard) {
  // The sine's own largest step between samples, and what a 5 ms crossfade may add.
  const int sine_step = static_cast<int>(std::ceil(kAmplitude * 2 * std::numbers::pi * kHz / 48000));
  const int fade_step = sine_step + static_cast<int>(2 * kAmplitude / kBacklogCrossfade) + 1;
  struct Case {
    const char* what;
    int pause_ms;
    std::size_t standing;  // samples queued before the first render
    std::vector<std::size_t> stalled;
    bool every_voice_sample;  // every loud sample is played, in order
    std::size_t queued_at_end;
    int largest_step;
  };
  const std::vector<Case> cases = {
      {"voice with pauses", 100, 3 * kBlock, {}, true, 0, sine_step},
      // Each pause takes 48 ms of the 190 ms: it takes four of them, longer than a window.
      {"a long backlog in short pauses", 50, 19 * kBlock, {}, true, 0, sine_step},
      {"voice without a pause", 0, 3 * kBlock, {}, false, 0, fade_step},
      // The voice stalls before a pause came and the queue runs low by itself: the
      // surplus is forgotten, nothing is cut.
      {"a stall drains the surplus", 0, 3 * kBlock, {60, 61, 62}, true, 0, sine_step},
  };
  for (const Case& c : cases) {
    const auto signal = voice(3.0, c.pause_ms);
    const Played played = play(signal, c.standing, c.stalled);
    const auto heard = loud(played.samples);
    const auto sent = loud(signal);
    const bool every = heard.size() <= sent.size() && std::equal(heard.begin(), heard.end(), sent.begin());
    EXPECT_EQ(every, c.every_voice_sample) << c.what;
    EXPECT_EQ(played.queued_at_end, c.queued_at_end) << c.what;
    EXPECT_LE(largest_step(played.samples), c.largest_step) << c.what;
  }
}

// A quiet surplus goes at the end of the window that found it; a loud one waits a
// window for a pause before it is cut.
TEST(Backlog, QuietSurplusGoesAtOnceAndVoiceWaitsAWindow) {
  struct Case {
    const char* what;
    std::int16_t level;
    std::uint32_t renders_until_target;
  };
  for (const Case& c : {Case{"quiet", 100, kBacklogWindowBlocks}, Case{"loud", 8000, 2 * kBacklogWindowBlocks}}) {
    std::deque<std::int16_t> queue(3 * kBlock, c.level);
    Backlog backlog;
    std::uint32_t renders = 0;
    while (renders < 4 * kBacklogWindowBlocks) {
      queue.insert(queue.end(), kBlock, c.level);
      bound_backlog(backlog, queue);
      ++renders;
      if (queue.size() == kSpeakerBacklogTarget) break;
      queue.erase(queue.begin(), queue.begin() + kBlock);
    }
    EXPECT_EQ(renders, c.renders_until_target) << c.what;
  }
}

}  // namespace
}  // namespace mv::voice
