// Racing callers of the transmit state: presses, releases, the release timer, the VOX
// gate and the transmit channel all move at once. Whatever the interleaving, each
// channel's command stream must end keyed exactly when the hub says it transmits on
// that channel, and the last press or release must decide push-to-talk.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "hub_fixture.h"

namespace mv::voice {
namespace {

using testing::HubFixture;

// What a channel's command stream says about it so far.
struct ChannelView {
  bool keyed = false;   // the last SetKeyed
  bool key_on = false;  // the last key message
};

class TransmitRaceTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // The release timer is the test's: it fires when the test says so.
    hub->shared_for_testing()->schedule_ptt_release = [this](std::uint64_t seq) {
      std::lock_guard lock(releases_mutex);
      releases.push_back(seq);
    };
    for (const char* name : kChannels) add_channel(name);
  }

  std::optional<std::uint64_t> next_release() {
    std::lock_guard lock(releases_mutex);
    if (releases.empty()) return std::nullopt;
    const std::uint64_t seq = releases.front();
    releases.erase(releases.begin());
    return seq;
  }

  void fire_all_releases() {
    while (auto seq = next_release()) hub->shared_for_testing()->finish_ptt_release(*seq);
  }

  void read_streams() {
    for (const char* name : kChannels) {
      for (const auto& command : take_commands(name)) {
        if (const auto* keyed = std::get_if<command::SetKeyed>(&command)) views[name].keyed = keyed->keyed;
        if (const auto* data = std::get_if<command::SendData>(&command))
          views[name].key_on = data->text == R"({"t":"key","on":true})";
      }
    }
  }

  void expect_streams_match_the_hub() {
    read_streams();
    const auto current = hub->shared_for_testing()->transmit_channel();
    const bool on = hub->transmitting();
    for (const char* name : kChannels) {
      SCOPED_TRACE(name);
      const bool expected = on && current == name;
      EXPECT_EQ(views[name].keyed, expected);
      EXPECT_EQ(views[name].key_on, expected);
    }
  }

  static constexpr const char* kChannels[] = {"a", "b"};
  std::mutex releases_mutex;
  std::vector<std::uint64_t> releases;
  std::map<std::string, ChannelView> views;
};

TEST_F(TransmitRaceTest, EveryChannelEndsConsistentWithTheTransmitState) {
  constexpr int kRounds = 150;
  constexpr int kSteps = 60;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> last_press{false};
    std::vector<std::thread> threads;
    // Push-to-talk: presses and releases; the last one counts.
    threads.emplace_back([&, seed = round] {
      std::minstd_rand random(seed);
      for (int i = 0; i < kSteps; ++i) {
        const bool press = random() % 2 == 0;
        hub->set_ptt(press);
        last_press.store(press);
      }
    });
    // The release timer running out while the key moves.
    threads.emplace_back([&] {
      for (int i = 0; i < kSteps; ++i) {
        if (auto seq = next_release()) hub->shared_for_testing()->finish_ptt_release(*seq);
        std::this_thread::yield();
      }
    });
    // The VOX gate opening and closing, as the capture thread drives it.
    threads.emplace_back([&, seed = round + 1000] {
      std::minstd_rand random(seed);
      for (int i = 0; i < kSteps; ++i) {
        if (random() % 8 == 0) {
          std::lock_guard lock(hub->shared_for_testing()->vox_mutex);
          hub->shared_for_testing()->vox = VoxSetting{random() % 2 == 0, 0.05f};
        }
        const bool open = random() % 2 == 0;
        if (hub->shared_for_testing()->vox_open.exchange(open) != open) hub->shared_for_testing()->update_transmit();
      }
    });
    // The panel moving the transmit channel.
    threads.emplace_back([&, seed = round + 2000] {
      std::minstd_rand random(seed);
      for (int i = 0; i < kSteps; ++i) {
        const auto pick = random() % 3;
        hub->set_active_channel(pick == 2 ? std::nullopt : std::optional<std::string>(kChannels[pick]));
      }
    });
    for (auto& thread : threads) thread.join();

    // The gate closes; releases still pending run out. The last press holds the key.
    hub->set_vox(std::nullopt);
    fire_all_releases();
    EXPECT_EQ(hub->shared_for_testing()->ptt_held.load(), last_press.load());
    EXPECT_EQ(hub->transmitting(), last_press.load() && hub->shared_for_testing()->transmit_channel().has_value());
    expect_streams_match_the_hub();
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace mv::voice
