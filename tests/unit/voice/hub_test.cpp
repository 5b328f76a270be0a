#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "hub_fixture.h"
#include "support/scoped_env.h"
#include "support/thread_names.h"
#include "voice/channel_task.h"

namespace mv::voice {
namespace {

using testing::HubFixture;
using Events = std::vector<HubEvent>;

class HubTest : public HubFixture {
 protected:
  // Expires once the task of the channel's current connection has ended: its keyed
  // flag is held by the registry entry and by the task alone, and a task raises its
  // events before it ends.
  std::weak_ptr<std::atomic<bool>> task_of(const std::string& name) {
    std::lock_guard lock(hub->shared_for_testing()->registry_mutex);
    return hub->shared_for_testing()->registry.at(name).keyed;
  }
};

TEST_F(HubTest, StartsEmpty) {
  EXPECT_TRUE(hub->registered_channels().empty());
  EXPECT_FALSE(hub->transmitting());
  EXPECT_EQ(hub->mic_level(), 0.0f);
  EXPECT_EQ(hub->shared_for_testing()->config_generation.load(), 0u);
  EXPECT_EQ(hub->shared_for_testing()->generation_counter.load(), 1u);
  EXPECT_EQ(hub->shared_for_testing()->transmit_channel(), std::nullopt);
  const ReceiveMixer mixer = hub->mixer()->with_lock([](ReceiveMixer& m) { return m; });
  EXPECT_EQ(mixer.own_frequency, 146'520'000u);
  EXPECT_FLOAT_EQ(mixer.volume, 0.8f);
  EXPECT_FLOAT_EQ(mixer.cue_volume, 0.7f);
  EXPECT_EQ(mixer.squelch, 2);
  EXPECT_FALSE(mixer.enabled);
}

TEST(AudioBackendChoice, AnEmptyFakeVariableSelectsTheSyntheticDevices) {
  test::ScopedEnv fake("MV_VOICE_FAKE", "");
  auto [sender, receiver] = capture_channel();
  auto handle = audio_backend_from_environment()->open_capture(std::string("no such microphone"), std::move(sender));
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ((*handle)->stream, nullptr);
  ASSERT_TRUE(receiver.receive()) << "the first block comes at once";
  EXPECT_TRUE(test::has_thread("mv-voice-fake-i"));
  handle->reset();
  EXPECT_TRUE(test::thread_gone_soon("mv-voice-fake-i"));
}

TEST_F(HubTest, SetDevicesRaisesTheGenerationOnlyOnChange) {
  const auto& shared = *hub->shared_for_testing();
  hub->set_devices(std::nullopt, std::nullopt, true, true, false);
  EXPECT_EQ(shared.config_generation.load(), 0u) << "the values at creation";
  hub->set_devices(std::nullopt, std::nullopt, false, true, false);
  EXPECT_EQ(shared.config_generation.load(), 1u);
  hub->set_devices(std::nullopt, std::nullopt, false, true, false);
  EXPECT_EQ(shared.config_generation.load(), 1u);
  // Changing the input while the microphone is closed opens nothing.
  hub->set_devices("Some Microphone", std::nullopt, false, true, true);
  EXPECT_EQ(shared.config_generation.load(), 2u);
  std::lock_guard lock(hub->shared_for_testing()->devices_mutex);
  EXPECT_EQ(hub->shared_for_testing()->devices.input_name, "Some Microphone");
  EXPECT_FALSE(hub->shared_for_testing()->devices.capture);
  EXPECT_TRUE(hub->shared_for_testing()->devices.gain_control);
}

TEST_F(HubTest, DisconnectingAnUnknownChannelStillRemovesItsSpeakers) {
  hub->mixer()->with_lock([](ReceiveMixer& mixer) { mixer.speaker_entry("ghost", "peer", "1:TR_x"); });
  hub->disconnect_channel("ghost");
  EXPECT_FALSE(hub->mixer()->with_lock([](ReceiveMixer& mixer) { return mixer.rooms.contains("ghost"); }));
}

TEST_F(HubTest, PlayCueWithoutSpeakerStillFillsTheCueRing) {
  hub->play_cue(Cue{CueId::TransmitEnd});
  EXPECT_EQ(cue_samples(), 345u);
}

TEST_F(HubTest, PowerOffWhileTransmittingDropsChannelsAtOnceAndReleasesLater) {
  add_channel("a");
  add_channel("b");
  hub->set_active_channel("a");
  hub->set_ptt(true);
  take_events();
  hub->set_enabled(false);
  EXPECT_TRUE(hub->registered_channels().empty());
  EXPECT_EQ(hub->shared_for_testing()->transmit_channel(), "a") << "power-off keeps the transmit channel";
  EXPECT_TRUE(hub->transmitting()) << "the key release follows 150 ms later";
  // The event is raised after `transmitting` turns false: wait for the event itself.
  EXPECT_EQ(take_events_once(1), (Events{hub_event::Transmitting{false}}));
  EXPECT_FALSE(hub->transmitting());
  EXPECT_FALSE(hub->mixer()->with_lock([](ReceiveMixer& mixer) { return mixer.enabled; }));
}

// Unlike power-off, whose release acts 150 ms later when the channels are gone, shutdown
// ends the transmission while the transmit channel can still send its unkeying and key-off.
TEST_F(HubTest, ShutdownWhileTransmittingUnkeysAndSendsTheKeyOffBeforeTheChannelsGo) {
  add_channel("a");
  add_channel("b");
  hub->set_active_channel("a");
  hub->set_ptt(true);
  take_commands("a");
  take_events();
  hub->shutdown();
  EXPECT_TRUE(hub->registered_channels().empty());
  EXPECT_FALSE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), (std::vector<ChannelCommand>{command::SetKeyed{false}, testing::key_off_command()}));
  EXPECT_TRUE(queues.at("a").finished()) << "then the queue closes, which ends the task";
  EXPECT_EQ(take_commands("b"), std::vector<ChannelCommand>{});
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{false}}));
  // Nothing keys the station again on its way out.
  hub->set_ptt(true);
  EXPECT_FALSE(hub->transmitting());
}

// A room that never answers holds the hub's way out for one bound in all: the destructor
// that follows an explicit shutdown does not wait for it a second time.
TEST_F(HubTest, AnUnansweredRoomHoldsTheHubsShutdownForOneBoundInAll) {
  using std::chrono::steady_clock;
  constexpr auto kBound = std::chrono::seconds(2);
  // The count of a channel task that never gets its room's answer to the leave.
  const RunningTasks::Token unanswered = hub->shared_for_testing()->channel_tasks->start();
  const auto start = steady_clock::now();
  hub->shutdown();
  const auto shut_down = steady_clock::now();
  hub.reset();
  const auto destroyed = steady_clock::now();
  const auto ms = [](auto duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); };
  std::printf("shutdown waited %lld ms, the destructor %lld ms more\n", static_cast<long long>(ms(shut_down - start)),
              static_cast<long long>(ms(destroyed - shut_down)));
  EXPECT_GE(shut_down - start, kBound) << "the shutdown waits for the room up to its bound";
  EXPECT_LT(destroyed - start, 2 * kBound) << "and no more after it";
}

TEST_F(HubTest, InternalLookupsFollowTheRegistry) {
  add_channel("a");
  auto& shared = *hub->shared_for_testing();
  const std::uint64_t generation = shared.registry.at("a").generation;
  EXPECT_TRUE(shared.is_registered_connection("a", generation));
  EXPECT_FALSE(shared.is_registered_connection("a", generation + 1));
  EXPECT_FALSE(shared.is_registered_connection("b", generation));
  EXPECT_FALSE(shared.unregister_connection("a", generation + 1));
  EXPECT_TRUE(shared.unregister_connection("a", generation));
  EXPECT_FALSE(shared.unregister_connection("a", generation));
  // Its queue is closed once the entry is gone.
  EXPECT_TRUE(queues.at("a").finished());
  shared.send_command("a", command::Activate{});  // dropped without a word
}

TEST(TrackKey, GenerationAndSid) {
  EXPECT_EQ(track_key(7, "TR_abc"), "7:TR_abc");
  EXPECT_EQ(track_key_prefix(7), "7:");
}

// Joining an address where nothing listens fails; only the registered connection
// reports it, and the replaced one ends without a word.
TEST_F(HubTest, ConnectTwiceUnderOneNameOnlyTheSecondReports) {
  hub->connect_channel("a", "ws://127.0.0.1:9", "token-1");
  const auto first = task_of("a");
  hub->connect_channel("a", "ws://127.0.0.1:9", "token-2");
  const auto second = task_of("a");
  {
    std::lock_guard lock(hub->shared_for_testing()->registry_mutex);
    EXPECT_EQ(hub->shared_for_testing()->registry.at("a").generation, 2u);
  }
  ASSERT_TRUE(eventually([&] { return first.expired() && second.expired(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(hub->registered_channels().empty());
  EXPECT_EQ(take_events(), (Events{hub_event::ChannelFailed{"a"}}));
}

TEST_F(HubTest, DisconnectWhileConnectingEndsSilently) {
  hub->connect_channel("a", "ws://127.0.0.1:9", "token");
  const auto task = task_of("a");
  hub->disconnect_channel("a");
  EXPECT_TRUE(hub->registered_channels().empty());
  ASSERT_TRUE(eventually([&] { return task.expired(); }, std::chrono::seconds(30)));
  EXPECT_EQ(take_events(), Events{});
}

// A server that accepts and never answers keeps the join in flight while the hub goes:
// its task is dropped where it stands, nothing is reported, and the library's late
// completion finds nothing to run (a sanitizer build checks that nothing leaks and
// no freed memory is touched).
TEST_F(HubTest, DroppingTheHubWithAJoinInFlightReportsNothing) {
  asio::io_context listener_io;
  asio::ip::tcp::acceptor acceptor(listener_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  hub->connect_channel("a", url, "token");
  asio::ip::tcp::socket peer(listener_io);
  acceptor.accept(peer);
  hub.reset();
  peer.close();
  acceptor.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(take_events(), Events{});
}

}  // namespace
}  // namespace mv::voice
