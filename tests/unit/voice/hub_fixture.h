#pragma once

// A real hub whose registry holds channels without a room behind them: the test
// reads the commands the hub queues for each of them.

#include <gtest/gtest.h>

#include <chrono>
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
          std::lock_guard lock(events_mutex);
          events.push_back(event);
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

  std::size_t cue_samples() {
    std::lock_guard lock(hub->mixer()->mutex);
    return hub->mixer()->mixer.cue_ring.size();
  }

  void clear_cues() {
    std::lock_guard lock(hub->mixer()->mutex);
    hub->mixer()->mixer.cue_ring.clear();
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
  std::vector<HubEvent> events;
  std::map<std::string, CommandReceiver> queues;
};

inline ChannelCommand key_on_command() { return command::SendData{R"({"t":"key","on":true})"}; }
inline ChannelCommand key_off_command() { return command::SendData{R"({"t":"key","on":false})"}; }

}  // namespace mv::voice::testing
