/*
 * Checks apply_effects, which carries out a list of Effect values in order against the panel state
 * from PanelTest. The fixture records the jobs started, calls on its window and the cues in the
 * shared mixer, and the tests compare these. Order matters: a sign-out followed by a sign-in ends
 * signing in with a fresh cancel flag. Minimize and drag go only to the window passed in and are
 * dropped without one. Always-on-top and quit reach the fixture's window.
 */
#include "panel/effects.h"

#include <gtest/gtest.h>


#include "panel/channels.h"
#include "panel_fixture.h"
#include "service/settings.h"

namespace mv::panel {
namespace {

using testing::memory;
using testing::PanelTest;
using voice::CueId;
using namespace std::chrono_literals;

class EffectsTest : public PanelTest {
 protected:
  // With no window passed, effects aimed at the clicked window are skipped.
  void apply(Effects effects, WindowOps* with_window = nullptr) { apply_effects(*state, effects, with_window); }
};

TEST_F(EffectsTest, CuesPlayInOrder) {
  apply({Effect::dial_tick(true), Effect::play(CueId::ActivityCrackle)});
  voice::ReceiveMixer expected;
  // Same seed counter and same cues in the same order, so an independent mixer should hold the
  // identical cue ring.
  expected.seed_counter = cue_seed;
  expected.mix_cue(voice::Cue{CueId::DialTick, true});
  expected.mix_cue(voice::Cue{CueId::ActivityCrackle});
  // The hub's mixer is shared, so it is read under its mutex.
  std::lock_guard lock(state->hub->mixer()->mutex);
  EXPECT_EQ(state->hub->mixer()->mixer.cue_ring, expected.cue_ring);
}

TEST_F(EffectsTest, TheSessionButtonWhileDeniedSignsOutThenStartsAFreshSignIn) {
  go_online("old-token");
  state->session_status = SessionStatus::denied("banned");
  state->channels["mv_1465"] = ChannelState::connected();
  // A distinct old flag shows whether the new sign-in replaces it and whether the old one gets
  // set.
  auto old_flag = std::make_shared<std::atomic<bool>>(false);
  state->sign_in_cancel = old_flag;

  apply({Effect::of(EffectKind::SignOut), Effect::of(EffectKind::StartSignIn)});
  EXPECT_FALSE(state->session_token);
  EXPECT_TRUE(state->channels.empty());
  EXPECT_EQ(state->session_status, SessionStatus::signing_in());
  ASSERT_NE(state->sign_in_cancel, nullptr);
  EXPECT_NE(state->sign_in_cancel, old_flag);
  EXPECT_FALSE(*state->sign_in_cancel);
  EXPECT_FALSE(*old_flag);  // released, not set
  // Jobs are named and recorded in the order the effects ran.
  EXPECT_EQ(job_names(), (std::vector<std::string>{"mv-job-sign-out", "mv-job-sign-in"}));
}

TEST_F(EffectsTest, SigningOutWithoutATokenStartsNoJob) {
  // Without a token there is nothing to revoke, so the status just becomes signed out.
  apply({Effect::of(EffectKind::SignOut)});
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(state->session_status, SessionStatus::signed_out());
}

TEST_F(EffectsTest, CancellingTheSignInSetsItsFlag) {
  apply({Effect::of(EffectKind::StartSignIn)});
  const auto flag = state->sign_in_cancel;
  apply({Effect::of(EffectKind::CancelSignIn)});
  EXPECT_TRUE(*flag);
  EXPECT_EQ(state->sign_in_cancel, nullptr);
  EXPECT_EQ(state->session_status, SessionStatus::signed_out());
  apply({Effect::of(EffectKind::CancelSignIn)});  // none running: still signed out
  EXPECT_EQ(state->session_status, SessionStatus::signed_out());
}

TEST_F(EffectsTest, PowerOffStopsEverythingAndLeavesTheRooms) {
  go_online();
  join_channels(*state);
  state->scan_next_hop = now();
  state->menu = 3;
  state->entry = "146";
  const auto settings = state->settings;
  // Power-off clears scanning, the menu, the frequency entry, the channels and the transmit
  // target, but leaves the settings as they were. It also plays the power-off cue and disables the
  // mixer.
  apply({Effect::set_power(false)});
  EXPECT_FALSE(state->powered);
  EXPECT_FALSE(state->scanning());
  EXPECT_FALSE(state->menu);
  EXPECT_FALSE(state->entry);
  EXPECT_TRUE(state->channels.empty());
  EXPECT_EQ(transmit_channel(), std::nullopt);
  EXPECT_EQ(state->settings, settings);
  EXPECT_TRUE(cues_played({CueId::PowerOff}));
  std::lock_guard lock(state->hub->mixer()->mutex);
  EXPECT_FALSE(state->hub->mixer()->mixer.enabled);
}

TEST_F(EffectsTest, PowerOnEnablesTheHubAndSelectsTheRoomsOnTheNextTick) {
  state->powered = false;
  state->retune_at.reset();
  state->vox_sent = VoxSent{VoxSent::Kind::Off, 0.0f};
  state->settings.ptt_key = "KeyT";
  // Power-on sets retune_at to now so the next tick joins the rooms. It resets vox_sent so the VOX
  // level is sent again, and binds the configured PTT key.
  apply({Effect::set_power(true)});
  EXPECT_TRUE(state->powered);
  EXPECT_EQ(state->retune_at, now());
  EXPECT_EQ(state->vox_sent.kind, VoxSent::Kind::NotSent);
  EXPECT_EQ(state->ptt_config->bound_key(), "KeyT");
  std::lock_guard lock(state->hub->mixer()->mutex);
  EXPECT_TRUE(state->hub->mixer()->mixer.enabled);
}

TEST_F(EffectsTest, TransmittingWhileScanningTunesToTheScannedSlot) {
  go_online();
  state->settings.hz = 146'520'000;
  state->settings.memories = {memory(145'500'000), std::nullopt, memory(433'000'000, 2), std::nullopt};
  state->scan_next_hop = now() + 50ms;
  state->scan_slot = 2;
  // Transmitting while scanning stops the scan and makes the scanned slot's memory the tuned
  // channel (433 MHz, tone 2). The transmit target is set at once, so no retune is left pending.
  apply({Effect::set_transmit(true)});
  EXPECT_FALSE(state->scanning());
  EXPECT_EQ(state->settings.hz, 433'000'000u);
  EXPECT_EQ(state->settings.tone, 2);
  EXPECT_FALSE(state->retune_at);
  EXPECT_EQ(transmit_channel(), "mv_4330_t2");
  EXPECT_TRUE(state->transmit_held);
  EXPECT_TRUE(state->hub->shared_for_testing()->ptt_held);

  apply({Effect::set_transmit(false)});
  EXPECT_FALSE(state->transmit_held);
  // Releasing transmit keeps the frequency taken from the scanned slot.
  EXPECT_EQ(state->settings.hz, 433'000'000u);
}

TEST_F(EffectsTest, WindowEffectsNeedAWindowExceptQuit) {
  state->settings.on_top = false;
  apply({Effect::of(EffectKind::ApplyOnTop), Effect::of(EffectKind::Minimize),
         Effect::of(EffectKind::StartWindowDrag)});
  // on_top false is applied as "not-topmost" on the fixture's window even without a clicked
  // window; minimize and drag are dropped.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"not-topmost"}));

  testing::RecordingWindow clicked;
  state->settings.on_top = true;
  apply({Effect::of(EffectKind::ApplyOnTop), Effect::of(EffectKind::Minimize),
         Effect::of(EffectKind::StartWindowDrag)},
        &clicked);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"not-topmost", "topmost"}));
  EXPECT_EQ(clicked.calls, (std::vector<std::string>{"minimize", "drag"}));
}

TEST_F(EffectsTest, QuitStoresThePositionSavesAndQuits) {
  testing::RecordingWindow clicked;
  clicked.window_origin = std::pair{120.5f, 48.0f};
  state->settings.hz = 433'000'000;
  // The window origin is stored into the settings before saving to the "test" profile, and
  // saved_settings then matches the live settings.
  apply({Effect::of(EffectKind::Quit)}, &clicked);
  const auto saved = service::load_settings("test");
  EXPECT_EQ(saved.position, (std::pair{120.5f, 48.0f}));
  EXPECT_EQ(saved.hz, 433'000'000u);
  EXPECT_EQ(state->saved_settings, state->settings);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"quit"}));
}

TEST_F(EffectsTest, StartUpdateNeedsAKnownRelease) {
  // With no known release, no download job is started.
  apply({Effect::of(EffectKind::StartUpdate)});
  EXPECT_TRUE(jobs.empty());
  state->known_release = service::Release{"2.0.0", "", "/x", "sig"};
  apply({Effect::of(EffectKind::StartUpdate)});
  EXPECT_EQ(job_names(), std::vector<std::string>{"mv-job-download"});
}

}  // namespace
}  // namespace mv::panel
