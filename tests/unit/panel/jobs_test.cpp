/*
 * Tests the background jobs that call the service and post one UiMessage each to the UI channel,
 * and the panel code that starts them. The first tests call the jobs directly with an unreachable
 * client and read each answer from the receiver. The later tests use PanelTest, which keeps
 * started jobs in its jobs list: job_names lists them, and body() runs one by hand.
 * UnstartableJobsTest replaces state->start_job with a hook that records each name and refuses the
 * start. Each of its tests checks that a refused start, once drain feeds the posted messages
 * through handle_ui_message, leaves the same state as the job's own network failure.
 */
#include "panel/jobs.h"

#include <gtest/gtest.h>

#include "panel/channels.h"
#include "panel/effects.h"
#include "panel/message_handling.h"
#include "panel/tick.h"
#include "panel/tuning.h"
#include "panel_fixture.h"
#include "support/thread_names.h"

namespace mv::panel {
namespace {

using testing::PanelTest;
using voice::CueId;
using namespace std::chrono_literals;

// Nothing listens on the discard port: every request fails on the network at once.
service::ApiClient unreachable() { return service::ApiClient::create("http://127.0.0.1:9"); }

// Waits up to 20 seconds for one message. On timeout it records a failure and returns an empty
// HookStatus, so the caller's comparison fails instead of reading an empty optional.
UiMessage next(UiReceiver& receiver) {
  auto message = receiver.receive_for(20s);
  EXPECT_TRUE(message);
  return message ? std::move(*message) : UiMessage{HookStatus{}};
}

// Each job's answer is read before the next job runs, so each message pins down the job that sent
// it. The 7 passed to the jobs must come back unchanged in each answer.
TEST(Jobs, EachPostsItsOneAnswerThatFailedOnTheNetwork) {
  auto [sender, receiver] = make_ui_channel();
  me_job(sender, unreachable(), "session-token", 7);
  EXPECT_EQ(next(receiver), (UiMessage{MeResult{std::unexpected(service::ApiError::network()), 7}}));
  token_job(sender, unreachable(), "session-token", "mv_1465", 7);
  EXPECT_EQ(next(receiver), (UiMessage{TokenResult{"mv_1465", std::unexpected(service::ApiError::network()), 7}}));
  update_check_job(sender, unreachable());  // a failed check is no release
  EXPECT_EQ(next(receiver), UiMessage{UpdateCheck{std::nullopt}});
  update_download_job(sender, unreachable(), service::Release{"2.0.0", "", "/download/radio.exe", "sig"});
  EXPECT_EQ(next(receiver), UiMessage{UpdateResult{std::unexpected(service::UpdateError::network())}});
  // sign_out_job is given no sender, so the channel must still be empty after it.
  sign_out_job(unreachable(), "session-token");
  EXPECT_FALSE(receiver.try_receive());
}

// The cancel flag is already true when the job starts, and the client cannot connect. The job must
// still post exactly one SignInResult, with an error result and the session 7 it was given.
TEST(Jobs, ASignInThatCannotStartPostsItsEnd) {
  auto [sender, receiver] = make_ui_channel();
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  sign_in_job(sender, unreachable(), cancel, 7);
  const UiMessage message = next(receiver);
  ASSERT_TRUE(std::holds_alternative<SignInResult>(message));
  EXPECT_FALSE(std::get<SignInResult>(message).result);
  EXPECT_EQ(std::get<SignInResult>(message).session, 7u);
}

// The receiver is moved into a block that ends at once, which destroys it. The only check is that
// posting into a channel without a receiver neither throws nor crashes.
TEST(Jobs, AnswersAfterTheWindowClosedAreDropped) {
  auto [sender, receiver] = make_ui_channel();
  { auto gone = std::move(receiver); }
  me_job(sender, unreachable(), "session-token", 0);  // nothing to fail
  SUCCEED();
}

// detached_thread_starter returns a callable that runs the body on a named, detached thread. The
// body spins until released, so the thread's name can be seen while it lives and must vanish once
// the body returns.
TEST(Jobs, RunOnShortLivedThreadsOfTheirOwn) {
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
  detached_thread_starter()("mv-job-test", [&] {
    while (!release) std::this_thread::sleep_for(1ms);
    done = true;
  });
  bool seen = false;
  // 2000 tries at 1 ms each give the thread about two seconds to start and take its name.
  for (int i = 0; i < 2000 && !seen; ++i) {
    seen = mv::test::has_thread("mv-job-test");
    if (!seen) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(seen);
  release = true;
  EXPECT_TRUE(mv::test::thread_gone_soon("mv-job-test"));
  // done is read only after the thread is gone, so the body has left its loop by then.
  EXPECT_TRUE(done);
}

using RequestMeTest = PanelTest;

// Without a session token, request_me starts nothing. With one, it holds exactly one mv-job-me
// job, and running that body by hand posts a MeResult on the state's own receiver.
TEST_F(RequestMeTest, StartsOnlyWithASessionToken) {
  request_me(*state);
  EXPECT_TRUE(jobs.empty());
  state->session_token = "session-token";
  request_me(*state);
  EXPECT_EQ(job_names(), std::vector<std::string>{"mv-job-me"});
  jobs.front().body();
  auto message = state->ui_receiver->try_receive();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<MeResult>(*message));
}


// No job thread can start: every start is refused.
class UnstartableJobsTest : public PanelTest {
 protected:
  // The hook returns false for every start and keeps each name in refused, in call order.
  // next_update_check is pushed a day ahead so that no tick starts an update check until a test
  // moves the clock there.
  void SetUp() override {
    PanelTest::SetUp();
    state->start_job = [this](const char* name, std::function<void()>) {
      refused.emplace_back(name);
      return false;
    };
    state->next_update_check = now() + 24h;
  }
  // Feeds every message already posted through handle_ui_message, until the channel is empty.
  void drain() {
    while (auto message = state->ui_receiver->try_receive()) handle_ui_message(*state, std::move(*message));
  }
  // Applies a single effect of that kind, passed as a one-element span.
  void apply(EffectKind kind) {
    const Effect effect = Effect::of(kind);
    apply_effects(*state, std::span(&effect, 1));
  }
  std::vector<std::string> refused;
};

// A refused start must look like a MeResult network failure: the session stays checking,
// no_network is set and a retry is due in 5 s. At the retry time, a tick tries again, is refused,
// and pushes the retry another 5 s ahead.
TEST_F(UnstartableJobsTest, TheAccountCheckIsRetriedAsAfterANetworkFailure) {
  state->session_token = "session-token";
  state->session_status = SessionStatus::checking();
  request_me(*state);
  drain();
  EXPECT_EQ(state->session_status, SessionStatus::checking());
  EXPECT_TRUE(state->no_network);
  EXPECT_EQ(state->me_retry_at, now() + 5s);

  advance(5s);
  radio_tick(*state);  // the retry is refused too, and scheduled again
  radio_tick(*state);
  // Two refusals: one from request_me and one from the first tick at the retry time. The second
  // tick comes before the new retry time, so it starts nothing.
  EXPECT_EQ(refused, (std::vector<std::string>{"mv-job-me", "mv-job-me"}));
  EXPECT_EQ(state->me_retry_at, now() + 5s);
}

// After go_online, join_channels asks for a token for each of its two rooms. Each refused start
// leaves that room in retry state three seconds from now and sets no_network.
TEST_F(UnstartableJobsTest, RoomTokensAreAskedAgainInThreeSeconds) {
  go_online();
  join_channels(*state);
  drain();
  ASSERT_EQ(state->channels.size(), 2u);
  for (const auto& [name, entry] : state->channels) EXPECT_EQ(entry, ChannelState::retry(now() + 3s)) << name;
  EXPECT_TRUE(state->no_network);
}

// A refused sign-in ends like a failed one: the session is signed out, the cancel flag is dropped,
// the server-unavailable flash shows and an error beep plays.
TEST_F(UnstartableJobsTest, TheSignInEndsAsFailedAndReleasesItsCancelFlag) {
  apply(EffectKind::StartSignIn);
  drain();
  EXPECT_EQ(state->session_status, SessionStatus::signed_out());
  EXPECT_EQ(state->sign_in_cancel, nullptr);
  EXPECT_EQ(current_flash(*state), "SERVIDOR NO DISPONIBLE");
  EXPECT_TRUE(cues_played({CueId::ErrorBeep}));
}

// The banner's click already set downloading, so StartUpdate only starts the job, and its refusal
// becomes failed with the text Network. The later refused update check must not clear that failed
// state, so the menu can still offer a retry.
TEST_F(UnstartableJobsTest, TheDownloadFailsSoThatAClickRetriesAndUpdateChecksGoOn) {
  state->known_release = service::Release{"2.0.0", "", "/download/radio.exe", "sig"};
  state->update_state = UpdateState::downloading(0.0f, "2.0.0");  // as the banner's click leaves it
  apply(EffectKind::StartUpdate);
  drain();
  EXPECT_EQ(state->update_state, UpdateState::failed("2.0.0", "Network"));
  EXPECT_TRUE(cues_played({CueId::ErrorBeep}));

  *time = state->next_update_check;
  radio_tick(*state);
  // Names appear in start order: the download from StartUpdate, then the check from the tick.
  EXPECT_EQ(refused, (std::vector<std::string>{"mv-job-download", "mv-job-update"}));
  drain();  // the refused check counts as no update
  EXPECT_EQ(state->update_state, UpdateState::failed("2.0.0", "Network"));

  // The sign-out posts nothing, whether it starts or not.
  state->session_token = "session-token";
  apply(EffectKind::SignOut);
  EXPECT_FALSE(state->ui_receiver->try_receive());
}

}  // namespace
}  // namespace mv::panel
