#include "voice/playback_feeder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mv::voice {
namespace {

using namespace std::chrono_literals;

// A renderer whose blocks count up, so every written sample tells where it came from.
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

// An output device in memory: its buffer wants `target` samples, and `draw` plays some
// and asks for more, as the sound server does. It also tells when the feeder has done all
// it can for now: it looked at the room twice with nothing written in between.
class MemoryDevice final : public platform::OutputStream {
 public:
  MemoryDevice(std::size_t target, std::shared_ptr<DeviceAsks> asks) : target_(target), asks_(std::move(asks)) {}
  std::expected<void, std::string> start() override { return {}; }
  bool failed() const override { return false; }
  std::string device_id() const override { return "memory"; }
  std::size_t target() override { return target_; }
  std::size_t writable() override {
    std::lock_guard lock(mutex_);
    if (looked_since_change_) idle_ = true;
    looked_since_change_ = true;
    idle_cv_.notify_all();
    return buffered_.size() < target_ ? target_ - buffered_.size() : 0;
  }
  std::expected<void, std::string> write(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(mutex_);
    changed();
    if (refuse_) return std::unexpected(std::string("the device has gone"));
    buffered_.insert(buffered_.end(), samples.begin(), samples.end());
    return {};
  }
  void draw(std::size_t n) {
    {
      std::lock_guard lock(mutex_);
      buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(n));
      changed();
    }
    asks_->release();
  }
  void refuse() {
    std::lock_guard lock(mutex_);
    refuse_ = true;
  }
  std::vector<std::int16_t> buffered() {
    std::lock_guard lock(mutex_);
    return buffered_;
  }
  // Waits until the feeder has nothing more to write (a generous bound: it fails only a
  // feeder that never settles) and gives what the buffer holds then.
  std::size_t settled() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(idle_cv_.wait_for(lock, 10s, [&] { return idle_; })) << "the feeder never settled";
    return buffered_.size();
  }

 private:
  void changed() {
    looked_since_change_ = false;
    idle_ = false;
  }

  std::mutex mutex_;
  std::condition_variable idle_cv_;
  const std::size_t target_;
  std::shared_ptr<DeviceAsks> asks_;
  std::vector<std::int16_t> buffered_;
  bool refuse_ = false;
  bool looked_since_change_ = false;
  bool idle_ = false;
};

struct FeederRun {
  std::shared_ptr<DeviceAsks> asks = std::make_shared<DeviceAsks>(0);
  std::shared_ptr<MemoryDevice> device;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;

  FeederRun(BlockRenderer render, std::uint32_t rate, std::uint32_t channels, std::size_t target)
      : device(std::make_shared<MemoryDevice>(target, asks)) {
    thread = std::thread(voice_out_thread, FeederState{std::move(render), stop, device, asks, rate, channels});
  }
  std::size_t settle() { return device->settled(); }
  ~FeederRun() {
    stop->store(true);
    thread.join();
  }
};

TEST(Feeder, PassesStereo48kThroughUntilTheTarget) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 48000, 2, 960);
  EXPECT_EQ(run.settle(), 960u);
  EXPECT_EQ(counter.blocks->load(), 1);
  const auto written = run.device->buffered();
  for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], static_cast<std::int16_t>(i % 1000)) << i;
}

TEST(Feeder, StartsABlockOnlyWhenAllOfItFits) {
  struct Case {
    std::uint32_t rate, channels;
    std::size_t target, settled;
    int blocks;
  };
  // A block of 441 stereo frames at 44100 Hz is 882 samples, one of 48000 Hz mono 480.
  // A target smaller than a block takes what fits, and the rest waits.
  for (const Case c : {Case{44100, 2, 882, 882, 1}, Case{44100, 2, 1763, 882, 1}, Case{44100, 2, 1764, 1764, 2},
                       Case{48000, 1, 720, 480, 1}, Case{48000, 1, 300, 300, 1}}) {
    CountingRenderer counter;
    FeederRun run(counter.renderer(), c.rate, c.channels, c.target);
    EXPECT_EQ(run.settle(), c.settled) << c.rate << " Hz, target " << c.target;
    EXPECT_EQ(counter.blocks->load(), c.blocks) << c.rate << " Hz, target " << c.target;
  }
}

TEST(Feeder, AnswersEachAskWithWhatTheDevicePlayed) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 48000, 2, 1440);
  EXPECT_EQ(run.settle(), 960u);
  EXPECT_EQ(counter.blocks->load(), 1);
  run.device->draw(100);
  // Room for 580: too little for a block.
  EXPECT_EQ(run.settle(), 860u);
  EXPECT_EQ(counter.blocks->load(), 1);
  run.device->draw(500);
  EXPECT_EQ(run.settle(), 1320u);
  EXPECT_EQ(counter.blocks->load(), 2);
  const auto written = run.device->buffered();
  EXPECT_EQ(written.front(), static_cast<std::int16_t>(600));       // block 0, sample 600
  EXPECT_EQ(written.back(), static_cast<std::int16_t>(1000 + 959));  // block 1's last
}

TEST(Feeder, KeepsTheRestOfABlockForTheNextAsk) {
  CountingRenderer counter;
  FeederRun run(counter.renderer(), 48000, 1, 300);
  EXPECT_EQ(run.settle(), 300u);
  run.device->draw(200);
  // The 180 left of block 0 go; block 1 waits for room for the whole target.
  EXPECT_EQ(run.settle(), 280u);
  EXPECT_EQ(counter.blocks->load(), 1);
  run.device->draw(280);
  EXPECT_EQ(run.settle(), 300u);
  EXPECT_EQ(counter.blocks->load(), 2);
}

TEST(Feeder, PausesOnARefusingOrReleasedDeviceAndStillStops) {
  CountingRenderer counter;
  auto run = std::make_unique<FeederRun>(counter.renderer(), 48000, 1, 480);
  run->settle();
  run->device->refuse();
  run->device->draw(480);
  std::this_thread::sleep_for(100ms);
  // A pause after each refused block: a spinning feeder would have rendered thousands.
  EXPECT_LE(counter.blocks->load(), 1 + 15);
  // Released: the feeder holds no stream, renders nothing more, and ends on the flag.
  const int before = counter.blocks->load();
  std::weak_ptr<MemoryDevice> gone = run->device;
  run->device.reset();
  // The feeder holds the stream only for one pass.
  for (int i = 0; i < 1000 && !gone.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone.expired());
  EXPECT_LE(counter.blocks->load(), before + 1);
  run.reset();  // joins: the feeder saw the stop flag
}

TEST(Feeder, StopsWhenTheFlagIsSetBeforeItStarts) {
  CountingRenderer counter;
  auto asks = std::make_shared<DeviceAsks>(0);
  auto device = std::make_shared<MemoryDevice>(3840, asks);
  auto stop = std::make_shared<std::atomic<bool>>(true);
  voice_out_thread(FeederState{counter.renderer(), stop, device, asks, 48000, 2});
  EXPECT_EQ(counter.blocks->load(), 0);
}

}  // namespace
}  // namespace mv::voice
