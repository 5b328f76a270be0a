/*
 * Drives the voice hub through the shared HubFixture and checks what each channel's command
 * stream, the hub's event list and the cue ring show after every step. Push-to-talk presses,
 * releases, the VOX gate and the choice of transmit channel all meet in the hub's shared
 * update_transmit step, and the tests pin down the order of its commands: key-on text before
 * SetKeyed{true} when keying, SetKeyed{false} before key-off when unkeying. After drive_releases,
 * a release's wait is queued in releases and acts only when fire_releases runs it, so a test can
 * place a press before the wait ends.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "hub_fixture.h"
#include "voice/key_message.h"

namespace mv::voice {
namespace {

using testing::HubFixture;
using testing::key_off_command;
using testing::key_on_command;
using Commands = std::vector<ChannelCommand>;
using Events = std::vector<HubEvent>;

// Cue lengths in samples as they land in an empty cue ring.
constexpr std::size_t kTransmitStartSamples = 1228;
// expect_cue compares the cue ring's sample count against these two lengths; zero means no cue was
// queued.
constexpr std::size_t kTransmitEndSamples = 345;

class TransmitTest : public HubFixture {
 protected:
  // The VOX setting as set_vox stores it, without opening the microphone, so that the
  // test alone moves the gate.
  void vox_on_without_microphone(float threshold) {
    // The capture side reads vox under this same mutex, as the race test's writer also does, so
    // the setting is written under the lock.
    std::lock_guard lock(hub->shared_for_testing()->vox_mutex);
    hub->shared_for_testing()->vox = VoxSetting{true, threshold};
  }

  void expect_cue(std::size_t samples) { EXPECT_EQ(cue_samples(), samples); }
};

// The size checks pin the texts to 21 and 22 characters, so no terminator or whitespace may sneak
// into them.
TEST_F(TransmitTest, KeyMessagesAreTheExactTexts) {
  EXPECT_EQ(kKeyOnMessage, R"({"t":"key","on":true})");
  EXPECT_EQ(kKeyOnMessage.size(), 21u);
  EXPECT_EQ(kKeyOffMessage, R"({"t":"key","on":false})");
  EXPECT_EQ(kKeyOffMessage.size(), 22u);
}

TEST_F(TransmitTest, PressKeysOnBeforeKeyingAndReleaseUnkeysBeforeKeyOff) {
  add_channel("a");
  hub->set_active_channel("a");
  EXPECT_EQ(take_commands("a"), (Commands{command::Activate{}}));
  take_events();

  hub->set_ptt(true);
  EXPECT_TRUE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), (Commands{key_on_command(), command::SetKeyed{true}}));
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{true}}));
  expect_cue(kTransmitStartSamples);
  clear_cues();

  // The release does not stop transmitting at once, so the next check still sees it on; eventually
  // then polls until the delayed release has run.
  hub->set_ptt(false);
  // Transmission lasts 150 ms past the release.
  EXPECT_TRUE(hub->transmitting());
  ASSERT_TRUE(eventually([&] { return !hub->transmitting(); }));
  EXPECT_EQ(take_commands("a"), (Commands{command::SetKeyed{false}, key_off_command()}));
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{false}}));
  expect_cue(kTransmitEndSamples);
}

TEST_F(TransmitTest, PressDuringThePendingReleaseKeepsTransmitting) {
  // From here on releases queue up instead of running by themselves.
  drive_releases();
  add_channel("a");
  hub->set_active_channel("a");
  hub->set_ptt(true);
  take_commands("a");
  take_events();
  clear_cues();

  hub->set_ptt(false);
  hub->set_ptt(true);
  // The wait was started by the release but fires after the new press, so it must find itself
  // outdated and change nothing: no commands, no event, no cue.
  fire_releases();  // the release's wait ends after the press
  EXPECT_TRUE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), Commands{});
  EXPECT_EQ(take_events(), Events{});
  expect_cue(0u);

  // Of several releases only the last one's wait acts.
  hub->set_ptt(false);
  // Each release queues its own wait (two here), yet only one unkeying pair and one event may
  // result.
  hub->set_ptt(false);
  ASSERT_EQ(releases.size(), 2u);
  fire_releases();
  EXPECT_FALSE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), (Commands{command::SetKeyed{false}, key_off_command()}));
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{false}}));
}

// A release always raises ptt_seq by one, even when nothing was held; its wait then finds nothing
// to end.
TEST_F(TransmitTest, ReleaseWithoutPressOnlyRaisesTheSequence) {
  drive_releases();
  add_channel("a");
  hub->set_active_channel("a");
  take_commands("a");
  const auto before = hub->shared_for_testing()->ptt_seq.load();
  hub->set_ptt(false);
  EXPECT_EQ(hub->shared_for_testing()->ptt_seq.load(), before + 1);
  fire_releases();
  EXPECT_FALSE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), Commands{});
  EXPECT_EQ(take_events(), Events{});
  expect_cue(0u);
}

// A held key with no transmit channel leaves the hub silent, with no event and no cue; choosing a
// channel then activates it and keys it in one go.
TEST_F(TransmitTest, PttHeldWithoutChannelStartsWhenAChannelIsChosen) {
  add_channel("a");
  hub->set_ptt(true);
  EXPECT_FALSE(hub->transmitting());
  EXPECT_EQ(take_events(), Events{});
  expect_cue(0u);

  hub->set_active_channel("a");
  EXPECT_TRUE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), (Commands{command::Activate{}, key_on_command(), command::SetKeyed{true}}));
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{true}}));
  expect_cue(kTransmitStartSamples);
}

// The hub keeps transmitting across the move, so only the two channels' streams change: a unkeys,
// b is activated and keyed, and no event or cue follows.
TEST_F(TransmitTest, MovingTheChannelWhileTransmittingHandsTheKeyOver) {
  add_channel("a");
  add_channel("b");
  hub->set_active_channel("a");
  hub->set_ptt(true);
  take_commands("a");
  take_events();
  clear_cues();

  hub->set_active_channel("b");
  EXPECT_TRUE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), (Commands{command::SetKeyed{false}, key_off_command()}));
  EXPECT_EQ(take_commands("b"), (Commands{command::Activate{}, key_on_command(), command::SetKeyed{true}}));
  EXPECT_EQ(take_events(), Events{});
  expect_cue(0u);
}

TEST_F(TransmitTest, ClearingTheChannelWhileTransmittingEndsTransmission) {
  struct Case {
    const char* label;
    bool ptt_held;
    std::size_t cue;
  };
  // A held key gives no end cue when the channel is cleared, while an open VOX gate does; each
  // case runs SetUp and TearDown itself so that it starts on a fresh hub.
  for (const Case c : {Case{"ptt held: no cue", true, 0}, Case{"vox: end cue", false, kTransmitEndSamples}}) {
    SCOPED_TRACE(c.label);
    SetUp();
    add_channel("a");
    hub->set_active_channel("a");
    if (c.ptt_held) {
      hub->set_ptt(true);
    } else {
      vox_on_without_microphone(0.1f);
      hub->shared_for_testing()->vox_open.store(true);
      hub->shared_for_testing()->update_transmit();
    }
    ASSERT_TRUE(hub->transmitting());
    take_commands("a");
    take_events();
    clear_cues();

    hub->set_active_channel(std::nullopt);
    EXPECT_FALSE(hub->transmitting());
    // Unkeyed once, by the hand-over step; update_transmit finds no channel to send to.
    EXPECT_EQ(take_commands("a"), (Commands{command::SetKeyed{false}, key_off_command()}));
    EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{false}}));
    expect_cue(c.cue);
    TearDown();
  }
}

// Clearing and then choosing a gives one Activate; choosing a again while it is already active
// must send nothing.
TEST_F(TransmitTest, SameChannelAgainSendsNothing) {
  add_channel("a");
  hub->set_active_channel(std::nullopt);
  hub->set_active_channel("a");
  take_commands("a");
  hub->set_active_channel("a");
  EXPECT_EQ(take_commands("a"), Commands{});
  EXPECT_EQ(take_events(), Events{});
}

// VOX keys on without the start cue but plays the end cue; both Transmitting events still arrive,
// in order.
TEST_F(TransmitTest, VoxGateKeysWithoutCueAndEndsWithCue) {
  add_channel("a");
  hub->set_active_channel("a");
  take_commands("a");
  vox_on_without_microphone(0.05f);
  EXPECT_FALSE(hub->transmitting());

  hub->shared_for_testing()->vox_open.store(true);
  hub->shared_for_testing()->update_transmit();
  EXPECT_TRUE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), (Commands{key_on_command(), command::SetKeyed{true}}));
  expect_cue(0u);

  hub->shared_for_testing()->vox_open.store(false);
  hub->shared_for_testing()->update_transmit();
  EXPECT_FALSE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), (Commands{command::SetKeyed{false}, key_off_command()}));
  expect_cue(kTransmitEndSamples);
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{true}, hub_event::Transmitting{false}}));
}

TEST_F(TransmitTest, VoxSwitchedOffWhileOpenEndsTransmission) {
  add_channel("a");
  hub->set_active_channel("a");
  vox_on_without_microphone(0.05f);
  hub->shared_for_testing()->vox_open.store(true);
  hub->shared_for_testing()->update_transmit();
  take_commands("a");
  take_events();

  // Switching VOX off must also close the gate, or the open vox_open flag would keep transmitting.
  hub->set_vox(std::nullopt);
  EXPECT_FALSE(hub->shared_for_testing()->vox_open.load());
  EXPECT_FALSE(hub->transmitting());
  EXPECT_EQ(take_commands("a"), (Commands{command::SetKeyed{false}, key_off_command()}));
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{false}}));
  expect_cue(kTransmitEndSamples);
}

// No vox_on_without_microphone here, so the stored setting keeps VOX off and an open gate alone
// does not key.
TEST_F(TransmitTest, VoxGateWithVoxOffDoesNotTransmit) {
  add_channel("a");
  hub->set_active_channel("a");
  hub->shared_for_testing()->vox_open.store(true);
  hub->shared_for_testing()->update_transmit();
  EXPECT_FALSE(hub->transmitting());
}

// Eight threads all call update_transmit with the key held; only one of them may carry out the
// change, giving a single key-on pair and a single event.
TEST_F(TransmitTest, RacingCallersCarryOutEachChangeOnce) {
  add_channel("a");
  hub->set_active_channel("a");
  take_commands("a");
  hub->shared_for_testing()->ptt_held.store(true);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { hub->shared_for_testing()->update_transmit(); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(take_commands("a"), (Commands{key_on_command(), command::SetKeyed{true}}));
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{true}}));
}

TEST_F(TransmitTest, AttributesAreSentOnlyWhenChangedAndOnlyToTheTransmitChannel) {
  add_channel("a");
  // With no channel active the attributes are only stored, not sent, as the locked read below
  // shows.
  hub->set_attributes(146'520'000, true);
  EXPECT_EQ(take_commands("a"), Commands{});
  {
    std::lock_guard lock(hub->shared_for_testing()->attributes_mutex);
    EXPECT_EQ(hub->shared_for_testing()->attributes, (AttributeMap{{"f", "146520000"}, {"rb", "1"}}));
  }

  // Activating a sends only Activate; the stored attributes are not resent with it.
  hub->set_active_channel("a");
  EXPECT_EQ(take_commands("a"), (Commands{command::Activate{}}));
  // Repeating the stored values sends nothing; a change to either field sends the whole map once,
  // and a repeated change sends it only the first time.
  hub->set_attributes(146'520'000, true);
  EXPECT_EQ(take_commands("a"), Commands{});
  hub->set_attributes(146'520'000, false);
  EXPECT_EQ(take_commands("a"), (Commands{command::SetAttributes{{{"f", "146520000"}, {"rb", "0"}}}}));
  hub->set_attributes(446'006'250, false);
  hub->set_attributes(446'006'250, false);
  EXPECT_EQ(take_commands("a"), (Commands{command::SetAttributes{{{"f", "446006250"}, {"rb", "0"}}}}));
}

// The frequency becomes its decimal digits and the boolean becomes "1" or "0".
TEST(StationAttributes, DecimalFrequencyAndRogerDigit) {
  EXPECT_EQ(station_attributes(146'520'000, true), (AttributeMap{{"f", "146520000"}, {"rb", "1"}}));
  EXPECT_EQ(station_attributes(30'000'000, false), (AttributeMap{{"f", "30000000"}, {"rb", "0"}}));
}

// "ghost" was never added, so its commands have nowhere to go, yet the hub still records the
// transmission and reports it.
TEST_F(TransmitTest, CommandsForUnregisteredChannelsAreDroppedButStateStillChanges) {
  hub->set_active_channel("ghost");
  hub->set_ptt(true);
  EXPECT_TRUE(hub->transmitting());
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{true}}));
}

}  // namespace
}  // namespace mv::voice

namespace mv::voice {
namespace {

TEST_F(TransmitTest, ACallbackThatThrowsDoesNotSilenceLaterChanges) {
  add_channel("a");
  hub->set_active_channel("a");
  auto& shared = *hub->shared_for_testing();
  // The fixture's callback is kept so events after the throw still reach take_events.
  const HubEventCallback recording = shared.on_event;
  bool thrown = false;
  shared.on_event = [&](const HubEvent& event) {
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("the panel's forwarder failed");
    }
    recording(event);
  };
  // The first event's throw escapes set_ptt, but the transmit state has already changed.
  EXPECT_THROW(hub->set_ptt(true), std::runtime_error);
  EXPECT_TRUE(hub->transmitting());
  take_events();
  // Clearing both inputs and running update_transmit by hand shows the hub still acts and reports
  // after the earlier throw.
  shared.vox_open.store(false);
  shared.ptt_held.store(false);
  shared.update_transmit();
  EXPECT_EQ(take_events(), (Events{hub_event::Transmitting{false}}));
}

}  // namespace
}  // namespace mv::voice
