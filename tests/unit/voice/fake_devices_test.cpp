/*
 * Tests the synthetic audio devices. A deterministic voice generator produces 480-sample blocks of
 * bursts and pauses. A capture thread pushes those blocks into the capture channel, and a playback
 * thread calls a renderer on a schedule kept against its start. The backend starts these threads
 * in place of real devices. Both threads end on a shared stop flag, and the capture thread also
 * ends when its channel closes.
 */
#include "voice/fake_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>
#include <thread>

#include "support/thread_names.h"
#include "voice/far_end.h"
#include "voice/render.h"

namespace mv::voice {
namespace {

using namespace std::chrono_literals;

TEST(FakeVoice, FirstSegmentIsABurstWithinItsRanges) {
  FakeVoice voice;
  const auto block = voice.next_block();
  EXPECT_TRUE(voice.voiced);
  EXPECT_GE(voice.pitch, 110.0f);
  EXPECT_LE(voice.pitch, 270.0f);
  EXPECT_GE(voice.amplitude, 0.08f);
  EXPECT_LE(voice.amplitude, 0.20f);
  // remaining is read after one 480-sample block was taken, so adding 480 back gives the burst's
  // full length, expected to be between 7200 and 36000 samples.
  EXPECT_GE(voice.remaining + 480, 7200u);
  EXPECT_LE(voice.remaining + 480, 36000u);
  EXPECT_TRUE(std::any_of(block.begin(), block.end(), [](auto s) { return s != 0; }));
  const auto peak =
      std::max_element(block.begin(), block.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
  // The peak may exceed the amplitude but stays within 2.3 times it, scaled to 16-bit.
  EXPECT_LE(std::abs(*peak), static_cast<int>(voice.amplitude * 32767.0f * 2.3f));
}

TEST(FakeVoice, FixedSeedGivesTheSameSignalOnEveryOpen) {
  FakeVoice a, b;
  // Two generators built without arguments start from the same state, so every block and the
  // random state match.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(a.next_block(), b.next_block()) << "block " << i;
  EXPECT_EQ(a.pitch, b.pitch);
  EXPECT_EQ(a.random.state, b.random.state);
}

TEST(FakeVoice, BurstsAlternateWithSilentPauses) {
  FakeVoice voice;
  bool saw_pause = false, saw_second_burst = false;
  bool was_voiced = true;
  for (int i = 0; i < 500; ++i) {
    const auto block = voice.next_block();
    ASSERT_EQ(block.size(), 480u);
    if (!voice.voiced && voice.remaining < 48000 - 480) {
      // Wholly inside a pause: every sample is 0.
      if (voice.remaining >= 480)
        saw_pause = saw_pause || std::all_of(block.begin(), block.end(), [](auto s) { return s == 0; });
    }
    if (voice.voiced && !was_voiced) saw_second_burst = true;
    was_voiced = voice.voiced;
  }
  // Over 500 blocks (5 s at 480 samples per 10 ms) the test expects at least one all-zero block
  // and a return from pause to voice.
  EXPECT_TRUE(saw_pause);
  EXPECT_TRUE(saw_second_burst);
}

TEST(FakeInThread, DeliversAtOnceThenEvery10MsAndStops) {
  auto [sender, receiver] = capture_channel();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread(fake_in_thread, std::move(sender), stop);
  FakeVoice reference;
  std::vector<std::int16_t> expected;
  std::vector<std::int16_t> received;
  for (int i = 0; i < 10; ++i) {
    const auto block = reference.next_block();
    expected.insert(expected.end(), block.begin(), block.end());
  }
  while (received.size() < expected.size()) {
    auto chunk = receiver.receive();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->size() % 480, 0u) << "whole 10 ms blocks";
    received.insert(received.end(), chunk->begin(), chunk->end());
  }
  // The last chunk may hold more than the ten blocks the loop waited for; only the first ten are
  // compared with the reference generator.
  received.resize(expected.size());
  EXPECT_EQ(received, expected);
  stop->store(true);
  thread.join();
  // The thread dropped its sender: what is left drains and the channel closes.
  while (receiver.receive()) {
  }
}

TEST(FakeInThread, EndsWhenTheChannelCloses) {
  auto [sender, receiver] = capture_channel();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread(fake_in_thread, std::move(sender), stop);
  { auto gone = std::move(receiver); }
  thread.join();
  // The thread ends on the closed channel alone; the stop flag stays false.
  EXPECT_FALSE(stop->load());
}

TEST(FakeOutThread, RendersAtOnceAndEndsOnTheStopFlag) {
  auto blocks = std::make_shared<std::atomic<int>>(0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread(
      fake_out_thread, [blocks](RenderBlock) { blocks->fetch_add(1); }, stop);
  while (blocks->load() < 3) std::this_thread::sleep_for(1ms);
  stop->store(true);
  thread.join();
  const int rendered = blocks->load();
  // After join no further render call may come, and the 20 ms wait would reveal one.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(blocks->load(), rendered);
}

// The schedule is kept against the start: after a stall the missed blocks come back
// to back instead of every block moving 10 ms later.
TEST(FakeOutThread, CatchesUpAfterAStall) {
  struct Log {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
  };
  auto log = std::make_shared<Log>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread(
      fake_out_thread,
      [log](RenderBlock) {
        std::size_t n;
        {
          // The mutex guards the log, which the render thread writes and the test thread polls.
          std::lock_guard lock(log->mutex);
          n = log->times.size();
          log->times.push_back(std::chrono::steady_clock::now());
        }
        // The third render call stalls for 100 ms, and blocks due at 10 ms spacing pile up
        // meanwhile.
        if (n == 2) std::this_thread::sleep_for(100ms);
      },
      stop);
  for (;;) {
    std::this_thread::sleep_for(5ms);
    std::lock_guard lock(log->mutex);
    if (log->times.size() >= 10) break;
  }
  stop->store(true);
  thread.join();
  std::lock_guard lock(log->mutex);
  // Blocks 3 to 9 were due while block 2 stalled: at least two of them follow at once.
  auto shortest = std::chrono::steady_clock::duration::max();
  // Gaps between renders 3 to 9 are measured; a schedule that restarted from the stall would keep
  // each gap near 10 ms.
  for (std::size_t i = 3; i < 9; ++i) shortest = std::min(shortest, log->times[i + 1] - log->times[i]);
  EXPECT_LT(shortest, 5ms);
}

TEST(FakeThreads, AlreadySetStopFlagEndsBeforeTheFirstBlock) {
  auto [sender, receiver] = capture_channel();
  auto stop = std::make_shared<std::atomic<bool>>(true);
  // Called directly on the test thread: with the flag set it returns before sending, and the
  // moved-in sender is destroyed, so receive returns nothing at once.
  fake_in_thread(std::move(sender), stop);
  EXPECT_FALSE(receiver.receive());
  int rendered = 0;
  fake_out_thread([&](RenderBlock) { ++rendered; }, stop);
  EXPECT_EQ(rendered, 0);
}

using test::has_thread;
using test::thread_gone_soon;

TEST(SyntheticBackend, MicrophoneIgnoresTheNameAndSendsBlocksUntilReleased) {
  auto [sender, receiver] = capture_channel();
  // The name is ignored, so even a name that no device has opens; the handle has no real stream
  // and reports 48000 Hz mono.
  auto handle = synthetic_device_backend()->open_capture(std::string("no such microphone"), std::move(sender));
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->stream, nullptr);
  EXPECT_EQ((*handle)->sample_rate, 48000u);
  EXPECT_EQ((*handle)->channels, 1u);
  auto first = receiver.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 480u);
  // Thread names are cut to the system's 15 bytes.
  EXPECT_TRUE(has_thread("mv-voice-fake-i"));
  // Resetting the handle stops the fake capture thread.
  handle->reset();
  EXPECT_TRUE(thread_gone_soon("mv-voice-fake-i"));
  // The stop flag ends the thread, which drops the sender: the channel closes.
  while (receiver.receive()) {
  }
}

TEST(SyntheticBackend, SpeakerPullsTheMixWithoutAFeeder) {
  auto mixer = std::make_shared<SharedMixer>();
  auto far_end = std::make_shared<FarEndQueue>();
  auto handle = synthetic_device_backend()->open_playback(std::nullopt, mixer_renderer(mixer, far_end));
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->stream, nullptr);
  // Polls for up to about a second until the renderer has pushed three blocks into the far-end
  // queue.
  for (int i = 0; i < 500 && far_end->size() < 3; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_GE(far_end->size(), 3u);
  EXPECT_TRUE(has_thread("mv-voice-fake-o"));
  // Playback runs on the fake output thread alone; the real feeder thread never starts.
  EXPECT_FALSE(has_thread("mv-voice-out"));
  handle->reset();
  EXPECT_TRUE(thread_gone_soon("mv-voice-fake-o"));
}

}  // namespace
}  // namespace mv::voice
