/*
 * Tests the playback queue that an audio callback drains. A single-writer, single-reader ring of
 * int16 samples holds what is queued. playback_callback_f32 and playback_callback_i16 copy queued
 * samples out and fill any shortfall with silence. A short draw after the first grows an extra
 * cushion up to a bound. Every draw releases the drawn signal. The tests also check the ring's
 * capacity and order under two threads, and playback_queue_target's frame arithmetic.
 */
#include "voice/playback_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

namespace mv::voice {
namespace {

TEST(PlaybackCallback, UnderrunPlaysSilenceAfterTheQueuedSamples) {
  PlaybackQueue queue(8);
  queue.samples.write(std::vector<std::int16_t>{16384, -32768, 32767});
  std::vector<float> f(5, 9.0f);
  playback_callback_f32(queue, f);
  // The float path divides by 32768: 16384 gives 0.5, -32768 gives -1.0 and 32767 gives just under
  // 1. The two slots with nothing queued become 0 rather than keeping 9.
  EXPECT_EQ(f, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f, 0.0f, 0.0f}));
  EXPECT_EQ(queue.samples.size(), 0u);

  // Across the ring's end.
  queue.samples.write(std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7});
  std::vector<std::int16_t> skip(3);
  playback_callback_i16(queue, skip);
  std::vector<std::int16_t> i(3, 9);
  playback_callback_i16(queue, i);
  EXPECT_EQ(i, (std::vector<std::int16_t>{4, 5, 6}));
  EXPECT_EQ(queue.samples.size(), 1u);
  std::vector<std::int16_t> rest(2, 9);
  playback_callback_i16(queue, rest);
  // One sample is left, so a draw of two gets 7 and then silence.
  EXPECT_EQ(rest, (std::vector<std::int16_t>{7, 0}));
}

// The server's first request fills its whole buffer and may find the queue short; a
// later short draw means the server asks for more at a time than the queue holds.
TEST(PlaybackCallback, ShortDrawsAfterTheFirstGrowTheCushionUpToItsBound) {
  // A capacity of 64, with the cushion bounded at 10.
  PlaybackQueue queue(64, 10);
  std::vector<std::int16_t> six(6);
  queue.samples.write(std::vector<std::int16_t>(4, 1));
  playback_callback_i16(queue, six);
  // The first draw is 2 short, yet the cushion stays at zero.
  EXPECT_EQ(queue.extra.load(), 0u) << "the first draw";

  queue.samples.write(std::vector<std::int16_t>(4, 1));
  playback_callback_i16(queue, six);
  // Four queued against six asked is a shortfall of 2, which becomes the cushion.
  EXPECT_EQ(queue.extra.load(), 2u);

  queue.samples.write(std::vector<std::int16_t>(6, 1));
  playback_callback_i16(queue, six);
  // A full draw leaves the cushion as it was; it does not shrink.
  EXPECT_EQ(queue.extra.load(), 2u) << "a full draw";

  std::vector<float> twenty(20);
  playback_callback_f32(queue, twenty);
  // The queue is empty, so asking 20 is 20 short, and the cushion stops at its bound of 10.
  EXPECT_EQ(queue.extra.load(), 10u) << "bounded";
  EXPECT_TRUE(queue.drawn.try_acquire()) << "every draw wakes the feeder";
}

TEST(PlaybackQueue, RingHoldsItsCapacityAndKeepsOrder) {
  SpscRing<std::int16_t> ring(4);
  // write returns how many it took; the fifth sample is dropped.
  EXPECT_EQ(ring.write(std::vector<std::int16_t>{1, 2, 3, 4, 5}), 4u) << "a full ring takes no more";
  std::vector<std::int16_t> out(3);
  EXPECT_EQ(ring.read(out), 3u);
  EXPECT_EQ(out, (std::vector<std::int16_t>{1, 2, 3}));
  EXPECT_EQ(ring.write(std::vector<std::int16_t>{6, 7, 8}), 3u);
  std::vector<std::int16_t> rest(8);
  EXPECT_EQ(ring.read(rest), 4u);
  EXPECT_EQ(std::vector<std::int16_t>(rest.begin(), rest.begin() + 4), (std::vector<std::int16_t>{4, 6, 7, 8}));
}

TEST(PlaybackQueue, OneWriterAndOneReaderLoseAndReorderNothing) {
  // A capacity of 37 with pieces of 13 and 11 moves the wrap point around the ring. Values wrap
  // through int16 on both sides alike. The writer resends from where a partial write stopped.
  SpscRing<std::int16_t> ring(37);
  constexpr int kCount = 200000;
  std::thread writer([&] {
    std::int16_t next = 0;
    for (int sent = 0; sent < kCount;) {
      std::array<std::int16_t, 13> piece;
      for (auto& s : piece) s = static_cast<std::int16_t>(next + (&s - piece.data()));
      const std::size_t want = std::min<std::size_t>(piece.size(), kCount - sent);
      const std::size_t n = ring.write(std::span(piece.data(), want));
      next = static_cast<std::int16_t>(next + n);
      sent += static_cast<int>(n);
    }
  });
  std::int16_t expected = 0;
  for (int got = 0; got < kCount;) {
    std::array<std::int16_t, 11> piece;
    const std::size_t n = ring.read(piece);
    for (std::size_t i = 0; i < n; ++i, ++expected) ASSERT_EQ(piece[i], expected) << got + static_cast<int>(i);
    got += static_cast<int>(n);
  }
  writer.join();
}

TEST(PlaybackQueueTarget, IsFiveMillisecondsOfWholeKilohertzFrames) {
  // The rate goes to whole kilohertz frames, then times 5 and the channel count: 48*5*2=480,
  // 44*5*2=440, 44*5=220, 22*5*2=220, 8*5=40.
  EXPECT_EQ(playback_queue_target(48000, 2), 480u);
  EXPECT_EQ(playback_queue_target(44100, 2), 440u);
  EXPECT_EQ(playback_queue_target(44100, 1), 220u);
  EXPECT_EQ(playback_queue_target(22050, 2), 220u);
  EXPECT_EQ(playback_queue_target(8000, 1), 40u);
}

}  // namespace
}  // namespace mv::voice
