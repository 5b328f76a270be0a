#include "voice/playback_feeder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace mv::voice {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_EQ(run.settle(), 960u);
  EXPECT_EQ(counter.blocks->load(), 1);
  std::vector<std::int16_t> queued(960);
  ASSERT_EQ(run.queue->samples.read(queued), 960u);
  for (std::size_t i = 0; i < queued.size(); ++i) ASSERT_EQ(queued[i], static_cast<std::int16_t>(i % 1000)) << i;
}

TEST(Feeder, ConvertsFor44kStereoIn882SampleBlocks) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 44100, 2);
  // 440 is not a multiple of 882: one block leaves the queue at 882.
  EXPECT_EQ(run.settle(), 882u);
  EXPECT_EQ(counter.blocks->load(), 1);
}

TEST(Feeder, RefillsWhatTheDeviceTakes) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 48000, 1);
  run.settle();
  std::vector<std::int16_t> device(300);
  playback_callback_i16(*run.queue, device);
  // Target 240: one block of 480 fills it; 180 left after the device took 300, one
  // more block brings it to 660.
  EXPECT_EQ(run.settle(), 660u);
  EXPECT_EQ(counter.blocks->load(), 2);
}

TEST(Feeder, KeepsTheQueuesExtraOnTopOfItsTarget) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 48000, 1);
  EXPECT_EQ(run.settle(), 480u);
  run.queue->extra.store(500);
  std::vector<std::int16_t> none;
  playback_callback_i16(*run.queue, none);  // wakes the feeder, takes nothing
  // Target 240 + 500: one more block brings the queue to 960.
  EXPECT_EQ(run.settle(), 960u);
  EXPECT_EQ(counter.blocks->load(), 2);
}

TEST(Feeder, StopsWhenTheFlagIsSetBeforeItStarts) {
  CountingRenderer counter;
  auto stop = std::make_shared<std::atomic<bool>>(true);
  voice_out_thread(FeederState{counter.renderer(), stop, std::make_shared<PlaybackQueue>(), 3840, 48000, 2});
  EXPECT_EQ(counter.blocks->load(), 0);
}

}  // namespace
}  // namespace mv::voice
