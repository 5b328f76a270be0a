/*
 * Tests radio_tick, which runs one frame of the panel: it drains messages posted to the UI, runs
 * its timers (update checks, account retries, channel tokens, settings saves), decays a dial
 * fling, keeps channels, scan, receive mixer, VOX and push-to-talk in line with state, adds
 * band-scope rows and repaints. TickTest drives it through PanelTest's controlled clock and fakes,
 * and reads jobs and window calls back out. ScanTest calls scan_step directly to check hop timing,
 * jumps to activity and holds.
 */
#include "panel/tick.h"

#include <gtest/gtest.h>

#include <cmath>

#include "panel/channels.h"
#include "panel/effects.h"
#include "panel/tuning.h"
#include "panel_fixture.h"
#include "service/settings.h"

namespace mv::panel {
namespace {

using testing::memory;
using testing::PanelTest;
using testing::speaker;
using voice::CueId;
using namespace std::chrono_literals;

class TickTest : public PanelTest {
 protected:
  // Ticks every 33 ms until `span` has passed.
  void run_for(std::chrono::milliseconds span) {
    for (auto elapsed = 0ms; elapsed < span; elapsed += 33ms) {
      advance(33ms);
      radio_tick(*state);
    }
  }
  // Reads the hub's VOX setting under the same mutex the hub uses.
  voice::VoxSetting hub_vox() {
    std::lock_guard lock(state->hub->shared_for_testing()->vox_mutex);
    return state->hub->shared_for_testing()->vox;
  }
  // An account check that could not reach the service.
  void handle_retry_failure() {
    state->ui_sender.send(MeResult{std::unexpected(service::ApiError::network())});
    radio_tick(*state);
  }
  void set_hub_vox(voice::VoxSetting vox) {
    std::lock_guard lock(state->hub->shared_for_testing()->vox_mutex);
    state->hub->shared_for_testing()->vox = vox;
  }
};

// Only the state at tick time counts: key capture is switched on after the key message is posted
// and still applies to it. The later hook status wins, the queue ends empty, and all three
// messages cost one repaint.
TEST_F(TickTest, MessagesPostedBeforeTheFirstTickAreTakenInOrder) {
  state->ui_sender.send(HookStatus{false, true});
  state->ui_sender.send(PttKey{"KeyQ", true});
  state->ui_sender.send(HookStatus{true, true});
  state->key_capture = true;
  radio_tick(*state);
  EXPECT_FALSE(state->hook_warning);
  EXPECT_EQ(state->settings.ptt_key, "KeyQ");
  EXPECT_FALSE(state->ui_receiver->try_receive());
  EXPECT_EQ(window->repaints, 1);
}

// With a quit requested the tick stops after draining: the window is asked to quit and no repaint
// or band-scope row follows.
TEST_F(TickTest, AQuitRequestEndsTheTickAfterTheDrain) {
  state->quit_requested = true;
  radio_tick(*state);
  EXPECT_EQ(window->calls, std::vector<std::string>{"quit"});
  EXPECT_EQ(window->repaints, 0);
  EXPECT_TRUE(state->band_scope.empty());
}

// 2904 ms of ticks start no job; 231 ms more passes the three-second mark and starts one.
TEST_F(TickTest, UpdateChecksComeThreeSecondsAfterOpeningThenEveryHalfHour) {
  const Instant open = now();
  run_for(2900ms);
  EXPECT_TRUE(jobs.empty());
  run_for(200ms);
  EXPECT_EQ(job_names(), std::vector<std::string>{"mv-job-update"});
  const Instant next = state->next_update_check;
  EXPECT_GE(next, open + 3s + 1800s);

  // Due while a download runs: skipped, and the timer still moves on.
  state->update_state = UpdateState::downloading(0.1f, "2.0.0");
  *time = next;
  radio_tick(*state);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(state->next_update_check, next + 1800s);
  state->update_state = UpdateState::idle();
  *time = next + 1800s;
  radio_tick(*state);
  EXPECT_EQ(jobs.size(), 2u);
}

// The failure schedules a retry about five seconds on: 4917 ms of ticks start nothing, 5148 ms
// start the account job and clear the retry time.
TEST_F(TickTest, TheAccountCheckIsRetriedOnlyWhileChecking) {
  state->session_token = "session-token";
  state->session_status = SessionStatus::checking();
  // Pushes the update check out of the way so only account jobs appear.
  state->next_update_check = now() + 24h;
  handle_retry_failure();
  run_for(4900ms);
  EXPECT_TRUE(jobs.empty());
  run_for(200ms);
  EXPECT_EQ(job_names(), std::vector<std::string>{"mv-job-me"});
  EXPECT_FALSE(state->me_retry_at);

  jobs.clear();
  handle_retry_failure();
  // Not checking: the retry stays pending rather than running or being dropped.
  state->session_status = SessionStatus::signed_out();
  run_for(6s);
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(state->me_retry_at);  // waits for the status to be Checking again
}

// One 5 s jump between ticks is treated as 0.2 s. Step index 1 is 5 kHz, so nine steps add 45 kHz,
// and the velocity decays by exp(-2.2 × 0.2).
TEST_F(TickTest, AfterABlockedWindowTheFlingUsesATwoTenthSecondStep) {
  state->settings.hz = 146'000'000;
  state->settings.step = 1;
  state->dial_velocity = 8.0f;
  advance(5s);
  radio_tick(*state);
  // 8 rad/s for 0.2 s is 1.6 rad: nine 10-degree steps, the rest carried over.
  EXPECT_EQ(state->settings.hz, 146'045'000u);
  EXPECT_NEAR(state->fling_angle, 1.6f - 9 * 0.17453292f, 1e-6);
  EXPECT_FLOAT_EQ(state->dial_velocity, 8.0f * std::exp(-2.2f * 0.2f));
}

// Three seconds of decay must reach exactly zero, not just a small value. Powered, a backwards
// fling tunes down by whole 5 kHz steps; off, the velocity still decays but the frequency stays
// put.
TEST_F(TickTest, AFlingDecaysToRestAndTunesNothingWhileOff) {
  for (const bool powered : {true, false}) {
    state->powered = powered;
    state->settings.hz = 146'000'000;
    state->settings.step = 1;
    state->dial_velocity = -8.0f;
    state->fling_angle = 0.0f;
    run_for(3s);
    EXPECT_EQ(state->dial_velocity, 0.0f);
    if (powered) {
      EXPECT_LT(state->settings.hz, 146'000'000u);
      EXPECT_EQ((146'000'000 - state->settings.hz) % 5000, 0u);
    } else {
      EXPECT_EQ(state->settings.hz, 146'000'000u);
    }
  }
}

TEST_F(TickTest, ChannelsAreKeptInLineWithAccess) {
  go_online();
  // Clearing the pending retune lets this tick select channels straight away.
  state->retune_at.reset();
  radio_tick(*state);  // on the air with nothing held: selects at once
  EXPECT_EQ(state->channels.size(), 2u);
  // A channel in retry waits until its time: 1914 ms of ticks start no job, 2145 ms start a token
  // job.
  state->channels["mv_1464"] = ChannelState::retry(now() + 2s);
  jobs.clear();
  run_for(1900ms);
  EXPECT_TRUE(jobs.empty());
  run_for(200ms);
  EXPECT_EQ(job_names(), std::vector<std::string>{"mv-job-token"});

  // Once the session is back to checking, every channel is dropped.
  state->session_status = SessionStatus::checking();
  radio_tick(*state);
  EXPECT_TRUE(state->channels.empty());
}

// During a scan the mixer listens at the scan slot's frequency and tone (slot 2: 145.5 MHz, tone
// 1, hence the _t1 names), while the station attributes keep the dial's 146.52 MHz.
TEST_F(TickTest, WhileScanningTheReceiverFollowsTheSlotAndTheStationKeepsItsFrequency) {
  go_online();
  state->settings.hz = 146'520'000;
  state->settings.memories = {memory(433'000'000), std::nullopt, memory(145'500'000, 1), std::nullopt};
  state->scan_next_hop = now() + 1h;
  state->scan_slot = 2;
  radio_tick(*state);
  {
    const auto mixer = state->hub->mixer()->with_lock([](voice::ReceiveMixer& m) { return m; });
    EXPECT_TRUE(mixer.enabled);
    EXPECT_EQ(mixer.own_frequency, 145'500'000u);
    EXPECT_EQ(mixer.monitored, (std::vector<std::string>{"mv_1454_t1", "mv_1455_t1"}));
  }
  std::lock_guard lock(state->hub->shared_for_testing()->attributes_mutex);
  EXPECT_EQ(state->hub->shared_for_testing()->attributes, voice::station_attributes(146'520'000, true));
}

// From the top band edge a further step beeps and ends the scan; after the retune delay the
// transmit channel returns and the held channels shrink from six to the two named here.
TEST_F(TickTest, AStepPastTheBandEdgeThatEndsTheScanBringsBackTheDialsRooms) {
  go_online();
  state->settings.hz = 3'000'000'000;
  state->settings.memories = {memory(146'520'000), std::nullopt, memory(433'000'000), std::nullopt};
  state->scan_next_hop = now() + 400ms;
  state->next_update_check = now() + 24h;
  radio_tick(*state);
  EXPECT_EQ(state->channels.size(), 6u);
  EXPECT_EQ(transmit_channel(), std::nullopt);

  apply_effects(*state, tune(*state, 1, false));
  run_for(5s);
  EXPECT_EQ(transmit_channel(), "mv_30000");
  std::vector<std::string> held;
  for (const auto& [name, entry] : state->channels) held.push_back(name);
  EXPECT_EQ(held, (std::vector<std::string>{"mv_29999", "mv_30000"}));
}

// Audio parameters reach the mixer even when signed out, where the mixer stays disabled.
TEST_F(TickTest, TheReceiveParametersFollowTheSettings) {
  state->settings.squelch = 6;
  state->settings.volume = 0.3f;
  state->settings.sfx_volume = 0.1f;
  radio_tick(*state);
  const auto mixer = state->hub->mixer()->with_lock([](voice::ReceiveMixer& m) { return m; });
  EXPECT_FALSE(mixer.enabled);  // signed out: not listening
  EXPECT_EQ(mixer.squelch, 6);
  EXPECT_EQ(mixer.volume, 0.3f);
  EXPECT_EQ(mixer.cue_volume, 0.1f);
}

// vox_sent remembers what was last sent, so the hub is written only when the wanted value changes.
// Each sentinel written straight into the hub survives ticks that have nothing new to send, which
// shows that no repeat send happened.
TEST_F(TickTest, VoxIsSentOnlyWhenTheWantedSettingChanges) {
  state->settings.mode = service::Mode::Vox;
  state->settings.vox = 0.35f;
  go_online();
  radio_tick(*state);
  EXPECT_TRUE(hub_vox().enabled);
  EXPECT_FLOAT_EQ(hub_vox().threshold, 0.0138f);
  EXPECT_EQ(state->vox_sent, (VoxSent{VoxSent::Kind::On, vox_threshold(0.35f)}));

  set_hub_vox({false, 0.0f});  // sentinel: a repeated send would overwrite it
  run_for(200ms);
  EXPECT_FALSE(hub_vox().enabled);

  state->settings.vox = 0.5f;
  radio_tick(*state);
  // 0.08 × 0.5² + 0.004 = 0.024.
  EXPECT_FLOAT_EQ(hub_vox().threshold, 0.08f * 0.25f + 0.004f);

  set_hub_vox({true, 0.5f});
  // A denied session sends VOX off once; writing the hub back afterwards shows the Off is not sent
  // again.
  state->session_status = SessionStatus::denied("banned");
  radio_tick(*state);
  EXPECT_FALSE(hub_vox().enabled);
  set_hub_vox({true, 0.5f});
  radio_tick(*state);
  EXPECT_TRUE(hub_vox().enabled);
}

// threshold = 0.08 s² + 0.004, so 0.35 gives 0.0138 and 1 gives 0.084. Sensitivities at or below
// 0.001 give 0, and values above 1 give the same as 1.
TEST_F(TickTest, VoxThresholdIsQuadraticInTheSensitivity) {
  struct Case {
    float sensitivity, threshold;
  };
  for (const Case c : {Case{0.35f, 0.0138f}, Case{0.0f, 0.0f}, Case{0.001f, 0.0f}, Case{-1.0f, 0.0f},
                       Case{1.0f, 0.084f}, Case{7.0f, 0.084f}}) {
    EXPECT_FLOAT_EQ(vox_threshold(c.sensitivity), c.threshold) << c.sensitivity;
  }
}

// Push-to-talk is allowed only when powered and online, and capture follows key_capture; switching
// off clears both.
TEST_F(TickTest, PushToTalkFlagsFollowListeningAndCapture) {
  radio_tick(*state);
  EXPECT_FALSE(state->ptt_config->allowed);
  go_online();
  state->key_capture = true;
  radio_tick(*state);
  EXPECT_TRUE(state->ptt_config->allowed);
  EXPECT_TRUE(state->ptt_config->capture);
  state->powered = false;
  state->key_capture = false;
  radio_tick(*state);
  EXPECT_FALSE(state->ptt_config->allowed);
  EXPECT_FALSE(state->ptt_config->capture);
}

// Volume changes on each of 100 ticks (3.3 s).
TEST_F(TickTest, ATurningKnobIsSavedAboutEveryEightHundredMilliseconds) {
  std::vector<Instant> saves;
  const Instant start = now();
  for (int i = 0; i < 100; ++i) {  // 3.3 s of continuous turning
    advance(33ms);
    state->settings.volume = 0.01f * static_cast<float>(i + 1);
    radio_tick(*state);
    if (state->saved_settings == state->settings) saves.push_back(now());
  }
  ASSERT_EQ(saves.size(), 3u);
  // First change at +33 ms: saved on the first tick more than 800 ms later.
  EXPECT_EQ(saves[0], start + 33ms * 26);
  // Then the change of the next tick starts the next 800 ms.
  EXPECT_EQ(saves[1], saves[0] + 33ms * 26);
  // Saves land at 858, 1716 and 2574 ms; the next would be 3432 ms, past the 3300 ms run, so there
  // are exactly three.
  EXPECT_EQ(saves[2], saves[1] + 33ms * 26);
  EXPECT_EQ(service::load_settings("test").volume, state->saved_settings.volume);
}

// Going back to the saved value keeps the old dirty stamp instead of clearing or renewing it. The
// next change is then already more than 800 ms past that stamp, so the first tick that sees it
// saves it and clears the stamp.
TEST_F(TickTest, SettingsThatReturnToTheSavedValuesKeepTheirOldStamp) {
  state->settings.squelch = 5;
  radio_tick(*state);
  const Instant stamp = *state->settings_dirty_since;
  state->settings.squelch = state->saved_settings.squelch;
  advance(2s);
  radio_tick(*state);
  EXPECT_EQ(state->settings_dirty_since, stamp);
  state->settings.squelch = 4;
  advance(33ms);
  radio_tick(*state);  // saved on the first tick that sees the change
  EXPECT_EQ(state->saved_settings.squelch, 4);
  EXPECT_FALSE(state->settings_dirty_since);
}

// A 33 ms tick is shorter than 55 ms and two ticks are longer, so a row comes every other tick:
// five in ten.
TEST_F(TickTest, ABandScopeRowComesAtMostEveryFiftyFiveMilliseconds) {
  run_for(330ms);  // ten ticks
  EXPECT_EQ(state->band_scope.size(), 5u);
}

class ScanTest : public PanelTest {
 protected:
  // Slots 0 and 2 are stored and 1 and 3 are empty; the scan sits on slot 0 with its first hop 400
  // ms away.
  void SetUp() override {
    PanelTest::SetUp();
    state->settings.memories = {memory(146'520'000), std::nullopt, memory(433'000'000), std::nullopt};
    state->scan_slot = 0;
    state->scan_next_hop = now() + 400ms;
  }
  // Moves the clock and then runs one scan step at the new time.
  Effects step(std::chrono::milliseconds after) {
    advance(after);
    return scan_step(*state, now());
  }
};

// Empty slots are skipped, so the scan alternates between 0 and 2. 60 ticks give eight hops, at
// 429 ms and then every 198 ms.
TEST_F(ScanTest, WithoutActivityTheScanHopsBetweenStoredSlotsEvery180Milliseconds) {
  const Instant start = now();
  std::vector<std::size_t> visited{0};
  std::vector<Instant> hops;
  for (int i = 0; i < 60; ++i) {  // 2 s of ticks
    EXPECT_TRUE(step(33ms).empty());
    if (visited.back() != state->scan_slot) {
      visited.push_back(state->scan_slot);
      hops.push_back(now());
    }
  }
  EXPECT_EQ(visited, (std::vector<std::size_t>{0, 2, 0, 2, 0, 2, 0, 2, 0}));
  // The first hop on the first tick from 400 ms, then on the first tick 180 ms after each.
  EXPECT_EQ(hops.front(), start + 13 * 33ms);
  for (std::size_t i = 1; i < hops.size(); ++i) EXPECT_EQ(hops[i] - hops[i - 1], 6 * 33ms);
}

TEST_F(ScanTest, ActivityElsewhereJumpsWithTheSuccessBeepAndHoldsThreeSecondsAfterItEnds) {
  // A station at 433.001 MHz is active near slot 2's 433 MHz, so the scan jumps there from slot 0.
  state->speakers = {speaker("mv_4330", 433'001'000)};
  EXPECT_EQ(step(33ms), Effects{Effect::play(CueId::SuccessBeep)});
  EXPECT_EQ(state->scan_slot, 2u);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(step(33ms).empty());  // held while it lasts
  EXPECT_EQ(state->scan_slot, 2u);

  state->speakers.clear();
  const Instant ended = now();
  // Once the station stops, the slot is held for three seconds; the hop comes on the first tick
  // past that, and the next hop is scheduled 180 ms later.
  while (state->scan_slot == 2) {
    EXPECT_TRUE(step(33ms).empty());
  }
  EXPECT_GE(now(), ended + 3s);
  EXPECT_LT(now(), ended + 3s + 34ms);
  EXPECT_EQ(state->scan_next_hop, now() + 180ms);
}

// Activity on slots 0 and 3 while on slot 1: the search goes 2 (empty), 3, so it lands on 3 before
// it would reach 0.
TEST_F(ScanTest, SearchingLooksThroughTheOtherSlotsInCyclicOrder) {
  state->settings.memories = {memory(146'520'000), memory(145'500'000), std::nullopt, memory(433'000'000)};
  state->scan_slot = 1;
  state->speakers = {speaker("mv_1465", 146'520'000), speaker("mv_4330", 433'000'000)};
  EXPECT_EQ(step(33ms), Effects{Effect::play(CueId::SuccessBeep)});
  EXPECT_EQ(state->scan_slot, 3u);  // after 1 comes 3, then 0
}

// With one stored slot there is nothing to hop to, so the first step ends the scan and returns no
// effects.
TEST_F(ScanTest, FewerThanTwoStoredSlotsStopTheScan) {
  state->settings.memories = {memory(146'520'000), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_TRUE(step(33ms).empty());
  EXPECT_FALSE(state->scanning());
}

}  // namespace
}  // namespace mv::panel
