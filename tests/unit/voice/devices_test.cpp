#include "voice/devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "support/thread_names.h"

namespace mv::voice {
namespace {

using namespace std::chrono_literals;

std::vector<CaptureChunk> drain(CaptureSender sender, CaptureReceiver& receiver) {
  sender.release();
  std::vector<CaptureChunk> chunks;
  while (auto chunk = receiver.receive()) chunks.push_back(std::move(*chunk));
  return chunks;
}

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
  ASSERT_EQ(chunks[0].size(), 603u);
  EXPECT_EQ(CaptureChunk(chunks[0].begin(), chunks[0].begin() + 3), (CaptureChunk{-32768, 0, 32767}));
  EXPECT_TRUE(std::all_of(chunks[0].begin() + 3, chunks[0].end(), [](std::int16_t s) { return s == 16384; }));
}

TEST(CaptureCallback, AFullRingDropsWhatDoesNotFitAndCountsIt) {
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
  capture_callback_i16(sender, std::vector<std::int16_t>{1, 2, 3});
  EXPECT_FALSE(sender.send(std::vector<std::int16_t>{4}));
}

TEST(PlaybackCallback, UnderrunPlaysSilenceAfterTheQueuedSamples) {
  PlaybackQueue queue(8);
  queue.samples.write(std::vector<std::int16_t>{16384, -32768, 32767});
  std::vector<float> f(5, 9.0f);
  playback_callback_f32(queue, f);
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
  EXPECT_EQ(rest, (std::vector<std::int16_t>{7, 0}));
}

TEST(PlaybackQueue, RingHoldsItsCapacityAndKeepsOrder) {
  SpscRing<std::int16_t> ring(4);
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

TEST(PlaybackQueueTarget, IsFortyMillisecondsOfWholeKilohertzFrames) {
  EXPECT_EQ(playback_queue_target(48000, 2), 3840u);
  EXPECT_EQ(playback_queue_target(44100, 2), 3520u);
  EXPECT_EQ(playback_queue_target(44100, 1), 1760u);
  EXPECT_EQ(playback_queue_target(22050, 2), 1760u);
  EXPECT_EQ(playback_queue_target(8000, 1), 320u);
}

// A renderer whose blocks count up, so every queued sample tells where it came from.
struct CountingRenderer {
  std::shared_ptr<std::atomic<int>> blocks = std::make_shared<std::atomic<int>>(0);
  BlockRenderer renderer() {
    return [blocks = blocks](RenderBlock out) {
      const int n = blocks->fetch_add(1);
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(n * 1000 + static_cast<int>(i % 1000));
    };
  }
};

struct FeederRun {
  std::shared_ptr<PlaybackQueue> queue;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;

  FeederRun(BlockRenderer render, std::uint32_t rate, std::uint32_t channels)
      : queue(std::make_shared<PlaybackQueue>(playback_queue_capacity(rate, channels))) {
    thread = std::thread(voice_out_thread, FeederState{std::move(render), stop, queue,
                                                       playback_queue_target(rate, channels), rate, channels});
  }
  std::size_t settle() {
    // The queue fills at once and then only polls: wait until two looks agree.
    std::size_t last = 0;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(10ms);
      if (queue->samples.size() == last && last > 0) break;
      last = queue->samples.size();
    }
    return last;
  }
  ~FeederRun() {
    stop->store(true);
    thread.join();
  }
};

TEST(Feeder, PassesStereo48kThroughUntilTheTarget) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 48000, 2);
  EXPECT_EQ(run.settle(), 3840u);
  EXPECT_EQ(counter.blocks->load(), 4);
  std::vector<std::int16_t> queued(3840);
  ASSERT_EQ(run.queue->samples.read(queued), 3840u);
  for (std::size_t i = 0; i < queued.size(); ++i)
    ASSERT_EQ(queued[i], static_cast<std::int16_t>((i / 960) * 1000 + (i % 960) % 1000)) << i;
}

TEST(Feeder, ConvertsFor44kStereoIn882SampleBlocks) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 44100, 2);
  // 3520 is not a multiple of 882: four blocks leave the queue at 3528.
  EXPECT_EQ(run.settle(), 3528u);
  EXPECT_EQ(counter.blocks->load(), 4);
}

TEST(Feeder, RefillsWhatTheDeviceTakes) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 48000, 1);
  run.settle();
  std::vector<std::int16_t> device(1000);
  playback_callback_i16(*run.queue, device);
  // Target 1920: four blocks of 480 fill it; 920 left after the device took 1000,
  // three more blocks bring it to 2360.
  EXPECT_EQ(run.settle(), 2360u);
  EXPECT_EQ(counter.blocks->load(), 7);
}

TEST(Feeder, StopsWhenTheFlagIsSetBeforeItStarts) {
  CountingRenderer counter;
  auto stop = std::make_shared<std::atomic<bool>>(true);
  voice_out_thread(FeederState{counter.renderer(), stop, std::make_shared<PlaybackQueue>(), 3840, 48000, 2});
  EXPECT_EQ(counter.blocks->load(), 0);
}

TEST(OpenPlayback, RefusesAFormatOtherThanF32OrI16AndStopsTheFeeder) {
  CountingRenderer counter;
  for (auto format : {platform::SampleFormat::I24, platform::SampleFormat::U16, platform::SampleFormat::F64}) {
    auto opened =
        open_playback_on(platform::AudioEndpoint{}, platform::StreamConfig{48000, 2, format}, counter.renderer());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "speakers taking " + std::string(platform::sample_format_name(format)));
  }
  // The feeders were told to stop and end after their next pause: no block renders any more.
  bool ended = false;
  for (int i = 0; i < 40 && !ended; ++i) {
    const int rendered = counter.blocks->load();
    std::this_thread::sleep_for(50ms);
    ended = counter.blocks->load() == rendered;
  }
  EXPECT_TRUE(ended);
  // Each feeder filled its 40 ms target at most once before it saw the flag.
  EXPECT_LE(counter.blocks->load(), 3 * 4);
}

using test::has_thread;
using test::thread_gone_soon;

class FakeDevices : public ::testing::Test {
 protected:
  void SetUp() override { setenv("MV_VOICE_FAKE", "", 1); }
  void TearDown() override { unsetenv("MV_VOICE_FAKE"); }
};

TEST_F(FakeDevices, EmptyValueSelectsTheSyntheticMicrophone) {
  EXPECT_TRUE(fake_devices_selected());
  auto [sender, receiver] = capture_channel();
  auto handle = open_capture(std::string("no such microphone"), std::move(sender));
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->stream, nullptr);
  EXPECT_EQ((*handle)->sample_rate, 48000u);
  EXPECT_EQ((*handle)->channels, 1u);
  auto first = receiver.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 480u);
  // Thread names are cut to the system's 15 bytes.
  EXPECT_TRUE(has_thread("mv-voice-fake-i"));
  handle->reset();
  EXPECT_TRUE(thread_gone_soon("mv-voice-fake-i"));
  // The stop flag ends the thread, which drops the sender: the channel closes.
  while (receiver.receive()) {
  }
}

TEST_F(FakeDevices, EmptyValueSelectsTheSyntheticSpeaker) {
  auto mixer = std::make_shared<SharedMixer>();
  auto far_end = std::make_shared<FarEndQueue>();
  auto handle = open_playback(std::nullopt, mixer, far_end);
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->stream, nullptr);
  for (int i = 0; i < 500 && far_end->size() < 3; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_GE(far_end->size(), 3u);
  EXPECT_TRUE(has_thread("mv-voice-fake-o"));
  EXPECT_FALSE(has_thread("mv-voice-out"));
  handle->reset();
  EXPECT_TRUE(thread_gone_soon("mv-voice-fake-o"));
}

}  // namespace
}  // namespace mv::voice
