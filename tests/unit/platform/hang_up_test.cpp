#include "platform/hang_up.h"

#include <gtest/gtest.h>

#include <csignal>

namespace mv::platform {
namespace {

// Each case starts from SIGHUP's default action, with no hang-up pending, and puts back
// what the test program had.
class HangUp : public ::testing::Test {
 protected:
  void SetUp() override {
    sigaction(SIGHUP, nullptr, &saved_);
    std::signal(SIGHUP, SIG_DFL);
    take_hang_up();
  }
  void TearDown() override {
    sigaction(SIGHUP, &saved_, nullptr);
    take_hang_up();
  }

  static void (*action_now())(int) {
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    return now.sa_handler;
  }

 private:
  struct sigaction saved_ {};
};

TEST_F(HangUp, ACaughtHangUpIsTakenOnceInsteadOfEndingTheProcess) {
  catch_hang_up();
  EXPECT_FALSE(take_hang_up());
  std::raise(SIGHUP);  // the default action would end the test program here
  EXPECT_TRUE(take_hang_up());
  EXPECT_FALSE(take_hang_up());
  catch_hang_up();  // again: still caught
  std::raise(SIGHUP);
  EXPECT_TRUE(take_hang_up());
}

// Started under nohup: the hang-up was ignored from the start and stays so.
TEST_F(HangUp, AHangUpIgnoredFromTheStartStaysIgnored) {
  std::signal(SIGHUP, SIG_IGN);
  catch_hang_up();
  EXPECT_EQ(action_now(), SIG_IGN);
  std::raise(SIGHUP);
  EXPECT_FALSE(take_hang_up());
}

}  // namespace
}  // namespace mv::platform
