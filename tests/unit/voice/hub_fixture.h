#pragma once

// A real hub whose registry holds channels without a room behind them: the test
// reads the commands the hub queues for each of them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voice/fake_devices.h"
#include "voice/hub.h"
#include "voice/hub_shared.h"

namespace mv::voice::testing {

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = VoiceHub::create(
        [this](const HubEvent& event) {
          {
            std::lock_guard lock(events_mutex);
            events.push_back(event);
          }
          events_cv.notify_all();
        },
        synthetic_device_backend());
    ASSERT_TRUE(created) << created.error();
    hub = *created;
  }

  void TearDown() override { hub.reset(); }

  // Registers a channel whose command queue the test reads.
  void add_channel(const std::string& name) {
    auto [sender, receiver] = CommandQueue::create(hub->shared_for_testing()->runtime);
    ChannelEntry entry;
    entry.commands = std::move(sender);
    entry.keyed = std::make_shared<std::atomic<bool>>(false);
    entry.generation = hub->shared_for_testing()->generation_counter.fetch_add(1);
    {
      std::lock_guard lock(hub->shared_for_testing()->registry_mutex);
      hub->shared_for_testing()->registry[name] = std::move(entry);
    }
    queues[name] = std::move(receiver);
  }

  std::vector<ChannelCommand> take_commands(const std::string& name) {
    std::vector<ChannelCommand> commands;
    while (auto command = queues.at(name).try_receive()) commands.push_back(std::move(*command));
    return commands;
  }

  std::vector<HubEvent> take_events() {
    std::lock_guard lock(events_mutex);
    return std::exchange(events, {});
  }

  // Waits (without a deadline that matters) until `count` events have come, then
  // takes every event that came.
  std::vector<HubEvent> take_events_once(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(events_mutex);
    events_cv.wait_for(lock, limit, [&] { return events.size() >= count; });
    return std::exchange(events, {});
  }

  std::size_t cue_samples() {
    std::lock_guard lock(hub->mixer()->mutex);
    return hub->mixer()->mixer.cue_ring.size();
  }

  void clear_cues() {
    std::lock_guard lock(hub->mixer()->mutex);
    hub->mixer()->mixer.cue_ring.clear();
  }

  // Puts the push-to-talk release timer in the test's hands: a release waits until
  // fire_releases ends its wait.
  void drive_releases() {
    hub->shared_for_testing()->schedule_ptt_release = [this](std::uint64_t seq) {
      std::lock_guard lock(releases_mutex);
      releases.push_back(seq);
    };
  }

  // Ends the wait of every release so far, in the order they came.
  void fire_releases() {
    std::vector<std::uint64_t> due;
    {
      std::lock_guard lock(releases_mutex);
      due.swap(releases);
    }
    for (const std::uint64_t seq : due) hub->shared_for_testing()->finish_ptt_release(seq);
  }

  // Waits (without a deadline that matters) until the predicate holds.
  template <typename Predicate>
  bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (predicate()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
  }

  std::shared_ptr<VoiceHub> hub;
  std::mutex events_mutex;
  std::condition_variable events_cv;
  std::vector<HubEvent> events;
  std::map<std::string, CommandReceiver> queues;
  std::mutex releases_mutex;
  std::vector<std::uint64_t> releases;
};

inline ChannelCommand key_on_command() { return command::SendData{R"({"t":"key","on":true})"}; }
inline ChannelCommand key_off_command() { return command::SendData{R"({"t":"key","on":false})"}; }

}  // namespace mv::voice::testing
