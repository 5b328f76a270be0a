/*
 * Tests RunningTasks. start() hands out a Token that counts one running task until it is destroyed
 * or overwritten, and moving a token keeps it counted once. wait_all_ended returns true once no
 * token remains, or false when its deadline passes first.
 */
#include "voice/running_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace mv::voice {
namespace {

using std::chrono::steady_clock;

TEST(RunningTasks, CountsEachTokenUntilItGoes) {
  auto tasks = std::make_shared<RunningTasks>();
  // With nothing started the wait succeeds at once, even with a deadline of now.
  EXPECT_TRUE(tasks->wait_all_ended(steady_clock::now()));
  RunningTasks::Token first = tasks->start();
  {
    RunningTasks::Token second = tasks->start();
    EXPECT_EQ(tasks->running(), 2);
    RunningTasks::Token moved = std::move(second);
    EXPECT_EQ(tasks->running(), 2) << "a moved token still counts once";
  }
  EXPECT_EQ(tasks->running(), 1);
  // Assigning an empty token releases the count that first held.
  first = RunningTasks::Token();
  EXPECT_EQ(tasks->running(), 0);
}

TEST(RunningTasks, TheWaitEndsWhenTheLastTaskEndsOrAtTheDeadline) {
  auto tasks = std::make_shared<RunningTasks>();
  auto token = std::make_unique<RunningTasks::Token>(tasks->start());
  // The token is still alive, so the 20 ms deadline passes and the wait reports false.
  EXPECT_FALSE(tasks->wait_all_ended(steady_clock::now() + std::chrono::milliseconds(20)));
  // Another thread drops the last token, so the minute-long wait ends on that release, not on its
  // deadline.
  std::thread ender([&] { token.reset(); });
  EXPECT_TRUE(tasks->wait_all_ended(steady_clock::now() + std::chrono::minutes(1)));
  ender.join();
}

}  // namespace
}  // namespace mv::voice
