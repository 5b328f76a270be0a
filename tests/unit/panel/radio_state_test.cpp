/*
 * Builds a RadioState from a setup with no hub and no PTT config and a clock stuck at one hour,
 * once without and once with a session token, and checks the fields make_radio_state fills in.
 */
#include "panel/radio_state.h"

#include <gtest/gtest.h>

#include "panel/band_scope.h"
#include "panel/channels.h"
#include "panel/effects.h"
#include "panel/jobs.h"
#include "panel/key_label.h"
#include "panel/message_handling.h"
#include "panel/tick.h"
#include "panel/tuning.h"

namespace mv::panel {
namespace {

TEST(RadioState, OpensPoweredWithChannelsDueAndTheFirstUpdateCheckThreeSecondsAhead) {
  const Instant open = Instant{} + std::chrono::hours(1);
  // The token alone decides the session status: a token means checking, no token means signed out.
  for (const bool with_token : {false, true}) {
    auto [sender, receiver] = make_ui_channel();
    RadioSetup setup{.settings = {},
                     .profile = "p",
                     .session_token = with_token ? std::optional<std::string>("tok") : std::nullopt,
                     .hub = nullptr,
                     .ptt_config = nullptr,
                     .api = service::ApiClient::create("http://127.0.0.1:9"),
                     .ui_sender = std::move(sender),
                     .ui_receiver = std::move(receiver),
                     .input_devices = {},
                     .output_devices = {},
                     .clock = [open] { return open; }};
    RadioState state = make_radio_state(std::move(setup));
    EXPECT_TRUE(state.powered);
    EXPECT_EQ(state.session_status,
              with_token ? SessionStatus::checking() : SessionStatus::signed_out());
    // The first update check is due three seconds after opening.
    EXPECT_EQ(state.next_update_check, open + std::chrono::seconds(3));
    // retune_at equals the open time, so channels are due as soon as the clock is read.
    EXPECT_EQ(state.retune_at, open);
    EXPECT_EQ(state.scope_seed, 0x517CC1B727220AULL);
    EXPECT_FALSE(state.scanning());
    EXPECT_EQ(state.vox_sent.kind, VoxSent::Kind::NotSent);
    // The saved settings start equal to the settings, so a fresh state has nothing unsaved.
    EXPECT_EQ(state.saved_settings, state.settings);
  }
}

}  // namespace
}  // namespace mv::panel
