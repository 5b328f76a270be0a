/*
 * Tests how room names follow from a frequency and tone, and how memory slots are found active. It
 * also tests how join_channels and handle_ui_message keep state->channels, a map from room name to
 * ChannelState, in step with the wanted rooms. join_channels queues one token job per new room and
 * drops rooms no longer wanted. TokenResult messages move a room to connecting or to a timed
 * retry, and voice hub events move it to connected or a retry. The fixture sends both message
 * kinds through handle_ui_message, then reads the queued jobs and the hub's transmit room.
 */
#include "panel/channels.h"

#include <gtest/gtest.h>

#include "panel/message_handling.h"
#include "panel/tick.h"
#include "panel/tuning.h"
#include "panel_fixture.h"

namespace mv::panel {
namespace {

using testing::memory;
using testing::PanelTest;
using testing::speaker;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

TEST(ChannelNames, CoverEveryBinWithinTwentyFiveKilohertzInsideTheBand) {
  struct Case {
    std::uint64_t hz;
    std::optional<std::uint8_t> tone;
    Names names;
    std::string transmit;
  };
  // Rooms are 100 kHz steps named by flooring: 146,520,000 spans 146,495,000 to 146,545,000,
  // crossing 146.5 MHz, so it gets mv_1464 and mv_1465. The upper end is inclusive, so 146,475,000
  // still reaches mv_1465 and 146,474,999 does not.
  const Case cases[] = {
      {146'520'000, std::nullopt, {"mv_1464", "mv_1465"}, "mv_1465"},
      {146'550'000, std::nullopt, {"mv_1465"}, "mv_1465"},
      {146'475'000, std::nullopt, {"mv_1464", "mv_1465"}, "mv_1464"},
      {146'474'999, std::nullopt, {"mv_1464"}, "mv_1464"},
      {30'000'000, std::nullopt, {"mv_300"}, "mv_300"},
      {12'345, std::nullopt, {"mv_300"}, "mv_300"},
      {0, std::nullopt, {"mv_300"}, "mv_300"},
      {3'000'000'000, std::nullopt, {"mv_29999", "mv_30000"}, "mv_30000"},
      {2'999'975'000, std::nullopt, {"mv_29999", "mv_30000"}, "mv_29999"},
      {4'000'000'000, std::nullopt, {"mv_29999", "mv_30000"}, "mv_30000"},
      {146'520'000, 12, {"mv_1464_t12", "mv_1465_t12"}, "mv_1465_t12"},
  };
  // Frequencies are clamped to 30 MHz through 3 GHz, and the window stops at the band edges. So 0
  // and 12,345 Hz give mv_300 alone, and 4 GHz acts as 3 GHz. A tone adds a _t suffix.
  for (const Case& c : cases) {
    EXPECT_EQ(channel_names(c.hz, c.tone), c.names) << c.hz;
    EXPECT_EQ(transmit_channel_name(c.hz, c.tone), c.transmit) << c.hz;
  }
}

TEST(MemoryActivity, NeedsASpeakingRecordOnTheSlotsRoomsWithinThreeKilohertz) {
  std::array<std::optional<service::Memory>, 4> memories{memory(146'520'000), std::nullopt, memory(146'520'000, 3),
                                                         std::nullopt};
  struct Case {
    std::vector<voice::ActiveSpeaker> speakers;
    std::size_t slot;
    bool active;
  };
  // A speaker counts only when it is speaking and on one of the slot's rooms, tone suffix
  // included. Its frequency must also lie within 3,000 Hz of the slot's, inclusive: 146,523,000
  // counts, but 146,523,001 does not.
  const Case cases[] = {
      {{speaker("mv_1465", 146'523'000)}, 0, true},
      {{speaker("mv_1465", 146'517'000)}, 0, true},
      {{speaker("mv_1465", 146'523'001)}, 0, false},
      {{speaker("mv_1465", 146'520'000, false)}, 0, false},
      {{speaker("mv_1466", 146'520'000)}, 0, false},       // not one of the slot's rooms
      {{speaker("mv_1465", 146'520'000)}, 2, false},       // the slot has a tone
      {{speaker("mv_1465_t3", 146'520'000)}, 2, true},
      {{speaker("mv_1465", 146'600'000), speaker("mv_1464", 146'519'000)}, 0, true},  // search goes on
      {{speaker("mv_1465", 146'520'000)}, 1, false},       // empty slot
      {{speaker("mv_1465", 146'520'000)}, 9, false},       // no such slot
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(memory_has_activity(memories, cases[i].speakers, cases[i].slot), cases[i].active) << "case " << i;
  }
}

class ChannelsTest : public PanelTest {
 protected:
  // Expected lists are in ascending order, so these checks rely on state->channels iterating in
  // that order.
  Names mapped() const {
    Names names;
    for (const auto& [name, entry] : state->channels) names.push_back(name);
    return names;
  }
  void token_answer(const std::string& channel, std::expected<service::RoomTokenAnswer, service::ApiError> result) {
    handle_ui_message(*state, TokenResult{channel, std::move(result)});
  }
  void voice_event(voice::HubEvent event) { handle_ui_message(*state, VoiceEvent{std::move(event)}); }
};

TEST_F(ChannelsTest, JoiningAsksOneTokenPerRoomAndSetsTheTransmitRoom) {
  go_online();
  state->settings.hz = 146'520'000;
  join_channels(*state);
  EXPECT_FALSE(state->retune_at);
  EXPECT_EQ(mapped(), (Names{"mv_1464", "mv_1465"}));
  for (const auto& [name, entry] : state->channels) EXPECT_EQ(entry, ChannelState::requested());
  EXPECT_EQ(job_names(), (Names{"mv-job-token", "mv-job-token"}));
  EXPECT_EQ(transmit_channel(), "mv_1465");

  // A second join while the answers are pending asks nothing again.
  join_channels(*state);
  EXPECT_EQ(jobs.size(), 2u);
}

TEST_F(ChannelsTest, WithoutASessionTokenNothingIsAskedAndNothingMapped) {
  state->session_status = SessionStatus::online();
  join_channels(*state);
  EXPECT_TRUE(state->channels.empty());
  EXPECT_TRUE(jobs.empty());
  // The transmit room still follows the frequency even though nothing is mapped.
  EXPECT_EQ(transmit_channel(), "mv_1465");
}

TEST_F(ChannelsTest, WhileScanningEveryStoredSlotIsHeldOnceAndNothingTransmits) {
  go_online();
  state->settings.hz = 146'520'000;
  state->settings.memories = {memory(146'520'000), std::nullopt, memory(146'530'000), memory(433'000'000, 4)};
  state->scan_next_hop = now();
  join_channels(*state);
  // Slot 0 gives mv_1464 and mv_1465, and slot 2 only mv_1465, as its window starts at
  // 146,505,000. Slot 3's tone suffixes its rooms. The shared mv_1465 is mapped and asked for
  // once, hence four jobs.
  EXPECT_EQ(mapped(), (Names{"mv_1464", "mv_1465", "mv_4329_t4", "mv_4330_t4"}));
  EXPECT_EQ(jobs.size(), 4u);
  EXPECT_EQ(transmit_channel(), std::nullopt);
}

TEST_F(ChannelsTest, RetuningLeavesTheRoomsNoLongerWantedInAnyState) {
  go_online();
  state->settings.hz = 146'520'000;
  join_channels(*state);
  token_answer("mv_1464", service::RoomTokenAnswer{"room-token", "ws://127.0.0.1:9"});
  state->settings.hz = 433'000'000;
  join_channels(*state);
  EXPECT_EQ(mapped(), (Names{"mv_4329", "mv_4330"}));
  EXPECT_EQ(transmit_channel(), "mv_4330");
  // The room whose token was already answered is left at the hub too: none stay registered.
  EXPECT_TRUE(state->hub->registered_channels().empty());
}

TEST_F(ChannelsTest, OffOrWithoutAccessEveryRoomIsLeft) {
  for (const bool power_off : {true, false}) {
    go_online();
    state->powered = true;
    join_channels(*state);
    ASSERT_FALSE(state->channels.empty());
    // Either power off or a denied session empties the map and clears the transmit room.
    if (power_off) {
      state->powered = false;
    } else {
      state->session_status = SessionStatus::denied("banned");
    }
    join_channels(*state);
    EXPECT_TRUE(state->channels.empty());
    EXPECT_EQ(transmit_channel(), std::nullopt);
  }
}

TEST_F(ChannelsTest, TheMapFollowsTokenAnswersAndVoiceEvents) {
  using service::ApiError;
  go_online();
  state->settings.hz = 146'550'000;  // one room: mv_1465
  const std::string room = "mv_1465";
  struct Step {
    const char* what;
    std::function<void()> act;
    std::optional<ChannelState> after;
  };
  // The steps run in order on one room, and expectations use now() from when the list is built, so
  // only the advance calls move time. A rate limit retries 8 s on, and answers arriving during a
  // retry are ignored. A network error is due again within 3 s.
  const std::vector<Step> steps = {
      {"join", [&] { join_channels(*state); }, ChannelState::requested()},
      {"rate limited", [&] { token_answer(room, std::unexpected(ApiError::rate_limited())); },
       ChannelState::retry(now() + 8s)},
      {"late answer", [&] { token_answer(room, service::RoomTokenAnswer{"t", "ws://127.0.0.1:9"}); },
       ChannelState::retry(now() + 8s)},
      {"join before due", [&] { join_channels(*state); }, ChannelState::retry(now() + 8s)},
      {"due", [&] { advance(8s); join_channels(*state); }, ChannelState::requested()},
      {"network", [&] { token_answer(room, std::unexpected(ApiError::network())); }, std::nullopt},
      {"due again", [&] { advance(3s); join_channels(*state); }, ChannelState::requested()},
      {"answer", [&] { token_answer(room, service::RoomTokenAnswer{"t", "ws://127.0.0.1:9"}); },
       ChannelState::connecting()},
      {"unauthorized, late", [&] { token_answer(room, std::unexpected(ApiError::unauthorized())); },
       ChannelState::connecting()},
      {"connected", [&] { voice_event(voice::hub_event::ChannelConnected{room}); }, ChannelState::connected()},
      {"closed", [&] { voice_event(voice::hub_event::ChannelClosed{room}); }, std::nullopt},
      {"connected from retry", [&] { voice_event(voice::hub_event::ChannelConnected{room}); },
       ChannelState::connected()},
      {"failed", [&] { advance(500ms); voice_event(voice::hub_event::ChannelFailed{room}); }, std::nullopt},
      {"event for another room", [&] { voice_event(voice::hub_event::ChannelConnected{"mv_9999"}); }, std::nullopt},
  };
  for (const Step& step : steps) {
    const Instant before = now();
    step.act();
    ASSERT_TRUE(state->channels.contains(room)) << step.what;
    const ChannelState& entry = state->channels.at(room);
    if (step.after) {
      EXPECT_EQ(entry, *step.after) << step.what;
    } else {
      // Where the delay is not fixed, the step only checks that a retry no earlier than its start
      // was set.
      EXPECT_EQ(entry.kind, ChannelState::Kind::RetryAt) << step.what;
      EXPECT_GE(entry.retry_at, before) << step.what;
    }
    EXPECT_FALSE(state->channels.contains("mv_9999"));
  }
  // The last retry comes from the failure, 2 s after its event. The late unauthorized answer left
  // the session online with its token.
  EXPECT_EQ(state->channels.at(room), ChannelState::retry(now() + 2s));
  EXPECT_EQ(state->session_status, SessionStatus::online());
  EXPECT_EQ(state->session_token, "session-token");
}

TEST_F(ChannelsTest, ARefusedTokenLeavesEveryRoom) {
  using service::ApiError;
  go_online();
  join_channels(*state);
  // A forbidden answer for one room leaves all of them, denies the session with the server's
  // reason, keeps the token and plays an error beep.
  token_answer("mv_1464", std::unexpected(ApiError::forbidden("not_member")));
  EXPECT_TRUE(state->channels.empty());
  EXPECT_EQ(state->session_status, SessionStatus::denied("not_member"));
  EXPECT_EQ(state->session_token, "session-token");
  EXPECT_TRUE(cues_played({voice::CueId::ErrorBeep}));

  go_online();
  join_channels(*state);
  // An unauthorized answer also leaves every room, but signs out and clears the session token.
  token_answer("mv_1465", std::unexpected(ApiError::unauthorized()));
  EXPECT_TRUE(state->channels.empty());
  EXPECT_EQ(state->session_status, SessionStatus::signed_out());
  EXPECT_FALSE(state->session_token);
  EXPECT_EQ(transmit_channel(), std::nullopt);
}

TEST_F(ChannelsTest, AnswersForRoomsLeftMeanwhileAreDroppedWhole) {
  using service::ApiError;
  go_online();
  join_channels(*state);
  state->settings.hz = 433'000'000;
  join_channels(*state);
  // Both rooms were left by the retune, so their answers change nothing. The unauthorized one
  // neither signs out nor clears the token, and the good one registers nothing at the hub.
  token_answer("mv_1465", std::unexpected(ApiError::unauthorized()));
  token_answer("mv_1464", service::RoomTokenAnswer{"t", "ws://127.0.0.1:9"});
  EXPECT_EQ(mapped(), (Names{"mv_4329", "mv_4330"}));
  EXPECT_EQ(state->session_status, SessionStatus::online());
  EXPECT_EQ(state->session_token, "session-token");
  EXPECT_TRUE(state->hub->registered_channels().empty());
}

TEST_F(ChannelsTest, EveryDroppedRoomFlashesAndRetriesTwoSecondsAfterItsOwnEvent) {
  go_online();
  state->channels["mv_1465"] = ChannelState::connected();
  voice_event(voice::hub_event::ChannelFailed{"mv_1465"});
  EXPECT_EQ(state->channels.at("mv_1465"), ChannelState::retry(now() + 2s));
  advance(600ms);
  // Clearing the flash checks that the second failure raises it again by itself, with a retry 2 s
  // after this later event.
  state->flash_message.reset();
  voice_event(voice::hub_event::ChannelFailed{"mv_1465"});
  EXPECT_EQ(state->channels.at("mv_1465"), ChannelState::retry(now() + 2s));
  EXPECT_EQ(current_flash(*state), "SIN ENLACE · REINTENTANDO");
  EXPECT_TRUE(cues_played({}));
}

}  // namespace
}  // namespace mv::panel
