/*
 * Tests handle_ui_message, which applies to the panel state each answer posted by jobs, the voice
 * hub and the input hook, and the effects that start, cancel or end a sign-in. Most tests pass a
 * message in directly and check the session status, token, network flag, flash, cues and held
 * jobs. LateAnswerTest runs held jobs to get a real answer with the session the job recorded, then
 * swaps in a chosen result. Its tests show that answers from a session that has since ended change
 * nothing. The update tests follow a release from the check through a failed download or a started
 * installer.
 */
#include "panel/message_handling.h"

#include <gtest/gtest.h>

#include "panel/channels.h"
#include "panel/effects.h"
#include "panel/jobs.h"
#include "panel/tuning.h"
#include "panel_fixture.h"
#include "service/settings.h"

namespace mv::panel {
namespace {

using service::ApiError;
using testing::memory;
using testing::PanelTest;
using voice::CueId;
using namespace std::chrono_literals;

using MessageTest = PanelTest;

// Each case starts in checking with no_network set. Only an allowed account goes online, clears
// no_network and schedules a retune. A denial or a forbidden error keeps the token and shows its
// reason, while unauthorized drops the token and signs out. No case plays a cue.
TEST_F(MessageTest, AccountCheckAnswersSetTheSessionStatus) {
  struct Case {
    const char* what;
    std::expected<service::Me, ApiError> result;
    SessionStatus status;
    bool token_kept;
  };
  const Case cases[] = {
      {"allowed", service::Me{true, std::nullopt}, SessionStatus::online(), true},
      {"denied with reason", service::Me{false, "banned"}, SessionStatus::denied("banned"), true},
      {"denied without reason", service::Me{false, std::nullopt}, SessionStatus::denied(""), true},
      {"forbidden", std::unexpected(ApiError::forbidden("Sin acceso")), SessionStatus::denied("Sin acceso"), true},
      {"unauthorized", std::unexpected(ApiError::unauthorized()), SessionStatus::signed_out(), false},
  };
  for (const Case& c : cases) {
    state->session_token = "session-token";
    state->session_status = SessionStatus::checking();
    state->no_network = true;
    state->retune_at.reset();
    handle_ui_message(*state, MeResult{c.result});
    EXPECT_EQ(state->session_status, c.status) << c.what;
    EXPECT_EQ(state->session_token.has_value(), c.token_kept) << c.what;
    EXPECT_EQ(state->no_network, c.status != SessionStatus::online()) << c.what;
    EXPECT_EQ(state->retune_at.has_value(), c.status == SessionStatus::online()) << c.what;
  }
  EXPECT_TRUE(cues_played({}));
}

// Network and rate-limit errors are handled the same way: the status stays checking, no_network is
// set and me_retry_at is five seconds ahead.
TEST_F(MessageTest, AnAccountCheckThatCannotReachTheServiceRetriesInFiveSeconds) {
  for (const auto& error : {ApiError::network(), ApiError::rate_limited()}) {
    state->session_status = SessionStatus::checking();
    state->no_network = false;
    handle_ui_message(*state, MeResult{std::unexpected(error)});
    EXPECT_EQ(state->session_status, SessionStatus::checking());
    EXPECT_TRUE(state->no_network);
    EXPECT_EQ(state->me_retry_at, now() + 5s);
  }
}

// Every end of a sign-in, success or not, resets sign_in_cancel to null. A token stores the new
// session, returns to checking and holds one account-check job. A cancel is silent, a failure
// flashes that the server is unavailable, and a refusal becomes denied with its reason.
TEST_F(MessageTest, SignInEndsReleaseTheCancelFlag) {
  struct Case {
    const char* what;
    std::expected<std::string, service::SignInError> result;
    SessionStatus status;
    const char* flash;
    std::vector<CueId> cues;
    std::vector<std::string> jobs;
  };
  const Case cases[] = {
      {"token", "new-session", SessionStatus::checking(), "", {CueId::SuccessBeep}, {"mv-job-me"}},
      {"cancelled", std::unexpected(service::SignInError::cancelled()), SessionStatus::signed_out(), "", {}, {}},
      {"failed", std::unexpected(service::SignInError::failed()), SessionStatus::signed_out(),
       "SERVIDOR NO DISPONIBLE", {CueId::ErrorBeep}, {}},
      {"refused", std::unexpected(service::SignInError::message("not_member")), SessionStatus::denied("not_member"),
       "", {CueId::ErrorBeep}, {}},
  };
  for (const Case& c : cases) {
    state->session_status = SessionStatus::signing_in();
    state->sign_in_cancel = std::make_shared<std::atomic<bool>>(false);
    state->flash_message.reset();
    jobs.clear();
    handle_ui_message(*state, SignInResult{c.result});
    EXPECT_EQ(state->sign_in_cancel, nullptr) << c.what;
    EXPECT_EQ(state->session_status, c.status) << c.what;
    EXPECT_EQ(current_flash(*state), c.flash) << c.what;
    EXPECT_TRUE(cues_played(c.cues)) << c.what;
    EXPECT_EQ(job_names(), c.jobs) << c.what;
  }
  // Only the first case gave a token, and the later failed ends did not clear it.
  EXPECT_EQ(state->session_token, "new-session");
}

// Answers of jobs that were started for a session that has ended since.
class LateAnswerTest : public PanelTest {
 protected:
  // Applies the given effect kinds in one call, in the order listed.
  void apply(std::initializer_list<EffectKind> kinds) {
    Effects effects;
    for (const EffectKind kind : kinds) effects.push_back(Effect::of(kind));
    apply_effects(*state, effects);
  }
  // Runs the first held job of that name (the service is unreachable) and gives its
  // answer with the result that the service might have given instead.
  template <class Message, class Result>
  Message answer_of(const std::string& job_name, Result result) {
    const auto job = std::ranges::find(jobs, job_name, &testing::HeldJob::name);
    EXPECT_NE(job, jobs.end()) << job_name;
    // Returns a default message after recording the failure, so the test can go on without
    // touching a missing job or message.
    if (job == jobs.end()) return {};
    // The body is moved out before the entry is erased, so erasing does not destroy the callable
    // about to run. Any other held copy stays for a later call.
    const auto body = std::move(job->body);
    jobs.erase(job);
    body();
    auto message = state->ui_receiver->try_receive();
    EXPECT_TRUE(message && std::holds_alternative<Message>(*message)) << job_name;
    if (!message || !std::holds_alternative<Message>(*message)) return {};
    Message answer = std::get<Message>(std::move(*message));
    // Only the result is replaced, and every other field keeps what the job posted. The
    // late-answer checks rely on that.
    answer.result = std::move(result);
    return answer;
  }
};

// Every kind of account-check answer that arrives after SignOut must leave the signed-out state as
// it is: no status change, no token, no retune, no retry and no network flag.
TEST_F(LateAnswerTest, AnAccountCheckAnswerAfterSigningOutChangesNothing) {
  const std::expected<service::Me, ApiError> answers[] = {
      service::Me{true, std::nullopt}, service::Me{false, "banned"}, std::unexpected(ApiError::unauthorized()),
      std::unexpected(ApiError::forbidden("Sin acceso")), std::unexpected(ApiError::network())};
  for (const auto& answer : answers) {
    jobs.clear();
    state->session_token = "session-token";
    state->session_status = SessionStatus::checking();
    request_me(*state);
    apply({EffectKind::SignOut});
    // retune_at is cleared after the sign-out, so a value there afterwards could only come from
    // the late answer.
    state->retune_at.reset();
    handle_ui_message(*state, answer_of<MeResult>("mv-job-me", answer));
    EXPECT_EQ(state->session_status, SessionStatus::signed_out());
    EXPECT_EQ(state->session_token, std::nullopt);
    EXPECT_FALSE(state->retune_at);
    EXPECT_FALSE(state->me_retry_at);
    EXPECT_FALSE(state->no_network);
  }
}

// The old session's check and room-token jobs are set aside, then a sign-out and a new sign-in
// bring the new token online with its rooms requested. Replaying the old jobs with unauthorized
// and forbidden answers must leave the new token, the online status and both rooms as they were.
TEST_F(LateAnswerTest, TheOldTokensAnswersDoNotUndoANewSignIn) {
  go_online("old-token");
  request_me(*state);     // a check of the old token still on its way
  join_channels(*state);  // and its room tokens
  // Moving the jobs out and clearing the list keeps the old session's jobs apart from those the
  // new session starts.
  auto old_jobs = std::move(jobs);
  jobs.clear();
  apply({EffectKind::SignOut, EffectKind::StartSignIn});
  handle_ui_message(*state, answer_of<SignInResult>("mv-job-sign-in", std::expected<std::string, service::SignInError>(
                                                                          "new-token")));
  ASSERT_EQ(state->session_token, "new-token");
  handle_ui_message(*state, answer_of<MeResult>("mv-job-me", service::Me{true, std::nullopt}));
  // Joining again under the new token asks for the rooms afresh.
  join_channels(*state);
  ASSERT_EQ(state->session_status, SessionStatus::online());
  ASSERT_EQ(state->channels.at("mv_1465"), ChannelState::requested());

  jobs = std::move(old_jobs);
  handle_ui_message(*state, answer_of<MeResult>("mv-job-me", std::unexpected(ApiError::unauthorized())));
  handle_ui_message(*state, answer_of<TokenResult>("mv-job-token", std::unexpected(ApiError::forbidden("Sin acceso"))));
  handle_ui_message(*state, answer_of<TokenResult>("mv-job-token", std::unexpected(ApiError::unauthorized())));
  EXPECT_EQ(state->session_token, "new-token");
  EXPECT_EQ(state->session_status, SessionStatus::online());
  EXPECT_EQ(state->channels.at("mv_1464"), ChannelState::requested());
  EXPECT_EQ(state->channels.at("mv_1465"), ChannelState::requested());
}

// After a cancel and a new start, both possible answers of the first job must be ignored:
// cancelled, or a token it got before it saw the flag. The second sign-in keeps its own flag.
TEST_F(LateAnswerTest, ACancelledSignInDoesNotEndTheOneStartedAfterIt) {
  apply({EffectKind::StartSignIn});
  const auto first_flag = state->sign_in_cancel;
  auto first = std::move(jobs);
  jobs.clear();
  first.push_back(first.front());  // the same job, to give each of its two possible answers
  apply({EffectKind::CancelSignIn, EffectKind::StartSignIn});
  const auto second_flag = state->sign_in_cancel;
  // CancelSignIn set the flag that the first job holds, and the new start then installed a fresh
  // flag.
  EXPECT_TRUE(*first_flag);

  // The first job ends (Cancelled), or the browser got through before it saw the flag.
  jobs = std::move(first);
  handle_ui_message(*state, answer_of<SignInResult>("mv-job-sign-in", std::unexpected(
                                                                          service::SignInError::cancelled())));
  handle_ui_message(*state, answer_of<SignInResult>("mv-job-sign-in", std::expected<std::string, service::SignInError>(
                                                                          "first-token")));
  // Neither late answer ended the running sign-in, stored a token or played a cue.
  EXPECT_EQ(state->session_status, SessionStatus::signing_in());
  EXPECT_EQ(state->session_token, std::nullopt);
  EXPECT_EQ(state->sign_in_cancel, second_flag);
  EXPECT_TRUE(cues_played({}));

  // So a cancel still reaches the running sign-in.
  apply({EffectKind::CancelSignIn});
  EXPECT_TRUE(*second_flag);
}

// voice_transmitting follows each Transmitting event, whether true or false.
TEST_F(MessageTest, TheTransmittingEventFollowsTheHub) {
  handle_ui_message(*state, VoiceEvent{voice::hub_event::Transmitting{true}});
  EXPECT_TRUE(state->voice_transmitting);
  handle_ui_message(*state, VoiceEvent{voice::hub_event::Transmitting{false}});
  EXPECT_FALSE(state->voice_transmitting);
}

// While capturing, a key release is ignored. The next press binds that key in both settings and
// the PTT config, ends capture on both sides and flashes the key's label. Escape also ends the
// capture with a success beep, but keeps the old binding and shows no flash.
TEST_F(MessageTest, CapturingTheNextKeyBindsItAndEscapeKeepsTheOldOne) {
  state->key_capture = true;
  state->ptt_config->capture = true;
  handle_ui_message(*state, PttKey{"KeyQ", false});  // releases are not used
  EXPECT_TRUE(state->key_capture);

  handle_ui_message(*state, PttKey{"Mouse2", true});
  EXPECT_FALSE(state->key_capture);
  EXPECT_FALSE(state->ptt_config->capture);
  EXPECT_EQ(state->settings.ptt_key, "Mouse2");
  EXPECT_EQ(state->ptt_config->bound_key(), "Mouse2");
  EXPECT_EQ(current_flash(*state), "PTT: CLIC DCHO");
  EXPECT_TRUE(cues_played({CueId::SuccessBeep}));

  state->flash_message.reset();
  state->key_capture = true;
  state->ptt_config->capture = true;
  handle_ui_message(*state, PttKey{"Escape", true});
  EXPECT_FALSE(state->key_capture);
  EXPECT_FALSE(state->ptt_config->capture);
  EXPECT_EQ(state->settings.ptt_key, "Mouse2");
  EXPECT_EQ(current_flash(*state), "");
  EXPECT_TRUE(cues_played({CueId::SuccessBeep}));
}

// While scanning on slot 2, another key and a release of the bound CapsLock change nothing. A
// press stops the scan on that slot and tunes memory 2 at once: 433 000 000 Hz with tone 7.
// Transmission moves to mv_4330_t7, and mv_1455 drops out of the room list.
TEST_F(MessageTest, TheBoundKeyStopsTheScanOnItsSlotAndSelectsItsRooms) {
  go_online();
  state->settings.hz = 146'520'000;
  state->settings.memories = {memory(145'500'000), std::nullopt, memory(433'000'000, 7), std::nullopt};
  state->scan_next_hop = now() + 100ms;
  state->scan_slot = 2;

  const auto before = state->settings;
  handle_ui_message(*state, PttKey{"KeyQ", true});  // not the bound key
  handle_ui_message(*state, PttKey{"CapsLock", false});
  EXPECT_TRUE(state->scanning());
  EXPECT_EQ(state->settings, before);

  handle_ui_message(*state, PttKey{"CapsLock", true});
  EXPECT_FALSE(state->scanning());
  EXPECT_EQ(state->settings.hz, 433'000'000u);
  EXPECT_EQ(state->settings.tone, 7);
  EXPECT_FALSE(state->retune_at);  // selected at once
  EXPECT_EQ(transmit_channel(), "mv_4330_t7");
  EXPECT_TRUE(state->channels.contains("mv_4330_t7"));
  EXPECT_FALSE(state->channels.contains("mv_1455"));

  // Not scanning: the bound key changes nothing here.
  const auto after = state->settings;
  handle_ui_message(*state, PttKey{"CapsLock", true});
  EXPECT_EQ(state->settings, after);
}

// Warns only when ok is false and permission is true. Each message replaces the previous warning
// rather than adding to it.
TEST_F(MessageTest, HookStatusWarnsOnlyOfAMissingPermission) {
  struct Case {
    bool ok, permission, warning;
  };
  for (const Case c : {Case{false, true, true}, Case{false, false, false}, Case{true, true, false}}) {
    handle_ui_message(*state, HookStatus{c.ok, c.permission});
    EXPECT_EQ(state->hook_warning, c.warning);
  }
}

// A release stamped earlier than the stored one is ignored, so 998 after 1001 leaves 1001.
TEST_F(MessageTest, LeftButtonReleasesFromTheHookKeepTheLatest) {
  handle_ui_message(*state, LeftButtonUp{1001});
  handle_ui_message(*state, LeftButtonUp{998});
  EXPECT_EQ(state->left_released_at, 1001u);
}

// Builds a release with the notes notas and a download path, varying only the version.
service::Release release(std::string version) { return {std::move(version), "notas", "/download/x", "sig"}; }

// An empty check changes nothing. A new version becomes available with a flash and a beep, the
// same version again is silent, and a newer one replaces it with another beep. In a busy state the
// release is only stored in known_release.
TEST_F(MessageTest, UpdateChecksOfferANewVersionOnce) {
  handle_ui_message(*state, UpdateCheck{std::nullopt});
  EXPECT_EQ(state->update_state, UpdateState::idle());
  EXPECT_FALSE(state->known_release);

  handle_ui_message(*state, UpdateCheck{release("2.0.0")});
  EXPECT_EQ(state->update_state, UpdateState::available("2.0.0", "notas"));
  EXPECT_EQ(current_flash(*state), "NUEVA VERSIÓN v2.0.0");
  EXPECT_TRUE(cues_played({CueId::SuccessBeep}));

  state->flash_message.reset();
  handle_ui_message(*state, UpdateCheck{release("2.0.0")});
  EXPECT_EQ(current_flash(*state), "");
  EXPECT_TRUE(cues_played({}));

  handle_ui_message(*state, UpdateCheck{release("2.1.0")});
  EXPECT_EQ(state->update_state, UpdateState::available("2.1.0", "notas"));
  EXPECT_TRUE(cues_played({CueId::SuccessBeep}));

  // While downloading, installing or failed the offer is only remembered.
  for (const auto& busy : {UpdateState::downloading(0.5f, "2.1.0"), UpdateState::installing("2.1.0"),
                           UpdateState::failed("2.1.0", "Network")}) {
    state->update_state = busy;
    handle_ui_message(*state, UpdateCheck{release("3.0.0")});
    EXPECT_EQ(state->update_state, busy);
    EXPECT_EQ(state->known_release->version, "3.0.0");
    // known_release is put back so that the next busy state sees 3.0.0 as new again.
    state->known_release = release("2.1.0");
  }
  EXPECT_TRUE(cues_played({}));
}

// Progress updates the fraction only while downloading; in failed it is dropped.
TEST_F(MessageTest, ProgressCountsOnlyWhileDownloading) {
  state->update_state = UpdateState::downloading(0.0f, "2.0.0");
  handle_ui_message(*state, UpdateProgress{0.25f});
  EXPECT_EQ(state->update_state, UpdateState::downloading(0.25f, "2.0.0"));
  state->update_state = UpdateState::failed("2.0.0", "Network");
  handle_ui_message(*state, UpdateProgress{0.5f});
  EXPECT_EQ(state->update_state, UpdateState::failed("2.0.0", "Network"));
}

// The failed state keeps the release version and an error text. A bad signature gets its own
// flash, while network and install errors share the download-failed flash. The install text wraps
// its message in quotes and escapes the inner quotes.
TEST_F(MessageTest, AFailedDownloadShowsWhy) {
  struct Case {
    service::UpdateError error;
    std::string text;
    const char* flash;
  };
  const Case cases[] = {
      {service::UpdateError::bad_signature(), "firma no válida", "ACTUALIZACIÓN RECHAZADA: FIRMA NO VÁLIDA"},
      {service::UpdateError::network(), "Network", "NO SE PUDO DESCARGAR LA ACTUALIZACIÓN"},
      {service::UpdateError::install("disk \"full\""), "Install(\"disk \\\"full\\\"\")",
       "NO SE PUDO DESCARGAR LA ACTUALIZACIÓN"},
  };
  for (const Case& c : cases) {
    state->known_release = release("2.0.0");
    state->update_state = UpdateState::downloading(0.9f, "2.0.0");
    handle_ui_message(*state, UpdateResult{std::unexpected(c.error)});
    EXPECT_EQ(state->update_state, UpdateState::failed("2.0.0", c.text));
    EXPECT_EQ(current_flash(*state), c.flash);
    EXPECT_TRUE(cues_played({CueId::ErrorBeep}));
  }
  // Without a known release the version is empty.
  state->known_release.reset();
  handle_ui_message(*state, UpdateResult{std::unexpected(service::UpdateError::network())});
  EXPECT_EQ(state->update_state, UpdateState::failed("", "Network"));
}

// A path that does not exist cannot be launched. The state turns failed with an Install text, no
// quit is requested and an error beep plays, yet the 0.25 volume reads back from disk.
TEST_F(MessageTest, AnInstallerThatCannotStartFailsWithoutQuitting) {
  state->known_release = release("2.0.0");
  state->settings.volume = 0.25f;
  handle_ui_message(*state, UpdateResult{config_dir / "missing-installer"});
  EXPECT_EQ(state->update_state.kind, UpdateState::Kind::Failed);
  EXPECT_TRUE(state->update_state.error.starts_with("Install(\"")) << state->update_state.error;
  EXPECT_FALSE(state->quit_requested);
  EXPECT_TRUE(cues_played({CueId::ErrorBeep}));
  EXPECT_EQ(service::load_settings("test").volume, 0.25f);  // saved before the start
}

// /bin/true starts and exits at once, so the launch succeeds. The state becomes installing, quit
// is requested, the settings are on disk and saved_settings matches them.
TEST_F(MessageTest, AStartedInstallerSavesAndQuitsAfterTheDrain) {
  const std::filesystem::path installer = "/bin/true";
  state->known_release = release("2.0.0");
  state->settings.squelch = 7;
  handle_ui_message(*state, UpdateResult{installer});
  EXPECT_EQ(state->update_state, UpdateState::installing("2.0.0"));
  EXPECT_TRUE(state->quit_requested);
  EXPECT_EQ(service::load_settings("test").squelch, 7);
  EXPECT_EQ(state->saved_settings, state->settings);
}

}  // namespace
}  // namespace mv::panel
