#include "panel/jobs.h"

#include <gtest/gtest.h>

#include "panel_fixture.h"
#include "support/thread_names.h"

namespace mv::panel {
namespace {

using testing::PanelTest;
using namespace std::chrono_literals;

// Nothing listens on the discard port: every request fails on the network at once.
service::ApiClient unreachable() { return service::ApiClient::create("http://127.0.0.1:9"); }

UiMessage next(UiReceiver& receiver) {
  auto message = receiver.receive_for(20s);
  EXPECT_TRUE(message);
  return message ? std::move(*message) : UiMessage{HookStatus{}};
}

TEST(Jobs, EachPostsItsOneAnswerThatFailedOnTheNetwork) {
  auto [sender, receiver] = make_ui_channel();
  me_job(sender, unreachable(), "session-token");
  EXPECT_EQ(next(receiver), UiMessage{MeResult{std::unexpected(service::ApiError::network())}});
  token_job(sender, unreachable(), "session-token", "mv_1465");
  EXPECT_EQ(next(receiver), (UiMessage{TokenResult{"mv_1465", std::unexpected(service::ApiError::network())}}));
  update_check_job(sender, unreachable());  // a failed check is no release
  EXPECT_EQ(next(receiver), UiMessage{UpdateCheck{std::nullopt}});
  update_download_job(sender, unreachable(), service::Release{"2.0.0", "", "/download/radio.exe", "sig"});
  EXPECT_EQ(next(receiver), UiMessage{UpdateResult{std::unexpected(service::UpdateError::network())}});
  sign_out_job(unreachable(), "session-token");
  EXPECT_FALSE(receiver.try_receive());
}

TEST(Jobs, ASignInThatCannotStartPostsItsEnd) {
  auto [sender, receiver] = make_ui_channel();
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  sign_in_job(sender, unreachable(), cancel);
  const UiMessage message = next(receiver);
  ASSERT_TRUE(std::holds_alternative<SignInResult>(message));
  EXPECT_FALSE(std::get<SignInResult>(message).result);
}

TEST(Jobs, AnswersAfterTheWindowClosedAreDropped) {
  auto [sender, receiver] = make_ui_channel();
  { auto gone = std::move(receiver); }
  me_job(sender, unreachable(), "session-token");  // nothing to fail
  SUCCEED();
}

TEST(Jobs, RunOnShortLivedThreadsOfTheirOwn) {
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
  detached_thread_starter()("mv-job-test", [&] {
    while (!release) std::this_thread::sleep_for(1ms);
    done = true;
  });
  bool seen = false;
  for (int i = 0; i < 2000 && !seen; ++i) {
    seen = mv::test::has_thread("mv-job-test");
    if (!seen) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(seen);
  release = true;
  EXPECT_TRUE(mv::test::thread_gone_soon("mv-job-test"));
  EXPECT_TRUE(done);
}

using RequestMeTest = PanelTest;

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

}  // namespace
}  // namespace mv::panel
