/*
 * Tests the capture path from device callbacks into the capture channel, and the failure path of
 * opening playback. The callbacks turn float or 16-bit input into 16-bit chunks and pass them
 * through a sender/receiver pair. The reader gets everything queued since its last receive as one
 * chunk. The channel closes once the sender is released.
 */
#include "voice/devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "support/thread_names.h"

namespace mv::voice {
namespace {

using namespace std::chrono_literals;

// Takes the sender by value and releases it first, so receive() returns nothing once the queued
// audio has been read and the loop ends instead of waiting.
std::vector<CaptureChunk> drain(CaptureSender sender, CaptureReceiver& receiver) {
  sender.release();
  std::vector<CaptureChunk> chunks;
  while (auto chunk = receiver.receive()) chunks.push_back(std::move(*chunk));
  return chunks;
}

// Expected values traced: 0.5 × 32767 = 16383.5 rounds away from zero to 16384, and -0.5 to
// -16384. 2.0 is held at 32767 but -2.0 reaches -32768, while -1.0 gives only -32767. 1/32767
// scales to exactly 1, and NaN becomes 0.
TEST(CaptureCallback, ScalesFloatBy32767AndRoundsHalvesAway) {
  auto [sender, receiver] = capture_channel();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f, 0.0f, 1.0f / 32767.0f, nan};
  capture_callback_f32(sender, in);
  const auto chunks = drain(std::move(sender), receiver);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (CaptureChunk{32767, -32767, 32767, -32768, 16384, -16384, 0, 1, 0}));
}

TEST(CaptureCallback, BuffersArriveInOrderAndEmptyOnesAddNothing) {
  auto [sender, receiver] = capture_channel();
  capture_callback_i16(sender, std::vector<std::int16_t>{});
  capture_callback_i16(sender, std::vector<std::int16_t>{-32768, 0, 32767});
  capture_callback_f32(sender, std::vector<float>{});
  capture_callback_f32(sender, std::vector<float>(600, 0.5f));  // more than one stack piece
  const auto chunks = drain(std::move(sender), receiver);
  ASSERT_EQ(chunks.size(), 1u) << "the reader takes everything waiting at once";
  // 0 + 3 + 0 + 600 samples: the empty buffers add nothing and the rest stay in call order.
  ASSERT_EQ(chunks[0].size(), 603u);
  EXPECT_EQ(CaptureChunk(chunks[0].begin(), chunks[0].begin() + 3), (CaptureChunk{-32768, 0, 32767}));
  EXPECT_TRUE(std::all_of(chunks[0].begin() + 3, chunks[0].end(), [](std::int16_t s) { return s == 16384; }));
}

TEST(CaptureCallback, AFullRingDropsWhatDoesNotFitAndCountsIt) {
  // With a ring of capacity 4, the first four of six samples fit and send still reports success.
  // The two left over show up in take_dropped.
  auto [sender, receiver] = capture_channel(4);
  EXPECT_TRUE(sender.send(std::vector<std::int16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(receiver.take_dropped(), 2u);
  const auto chunks = drain(std::move(sender), receiver);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (CaptureChunk{1, 2, 3, 4}));
}

TEST(CaptureCallback, ClosedChannelDropsTheChunkQuietly) {
  auto [sender, receiver] = capture_channel();
  { auto gone = std::move(receiver); }
  // The receiver is gone, so the callback must discard its chunk without failing, and send reports
  // false.
  capture_callback_i16(sender, std::vector<std::int16_t>{1, 2, 3});
  EXPECT_FALSE(sender.send(std::vector<std::int16_t>{4}));
}

TEST(OpenPlayback, FailsWithTheLayersTextAndLeavesNoFeederRunning) {
  struct Case {
    platform::SampleFormat format;
    std::string error;
  };
  using platform::SampleFormat;
  // The format is looked at before the device: an endpoint without one refuses either way.
  const Case cases[] = {{SampleFormat::I24, "speakers taking I24"},
                        {SampleFormat::U16, "speakers taking U16"},
                        {SampleFormat::F64, "speakers taking F64"},
                        {SampleFormat::F32, "no such audio device"}};
  auto blocks = std::make_shared<std::atomic<int>>(0);
  const BlockRenderer renderer = [blocks](RenderBlock) { blocks->fetch_add(1); };
  for (const Case& c : cases) {
    auto opened = open_playback_on(platform::AudioEndpoint{}, platform::StreamConfig{48000, 2, c.format}, renderer);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
  // No attempt may leave the output feeder thread behind or call the renderer.
  EXPECT_TRUE(test::thread_gone_soon("mv-voice-out", 1s));
  EXPECT_EQ(blocks->load(), 0);
}

}  // namespace
}  // namespace mv::voice
