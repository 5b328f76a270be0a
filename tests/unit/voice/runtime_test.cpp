/*
 * Tests Runtime::stop. A task spawned on the runtime suspends on an empty WaitableQueue; stop must
 * destroy its coroutine frame without resuming it or running its completion handler. Afterwards
 * spawn is refused, and a later push to the queue resumes nothing.
 */
#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>

#include <atomic>
#include <memory>

#include "platform/livekit/ffi_async.h"
#include "voice/runtime.h"

namespace mv::voice {
namespace {

// Sets the shared flag from its destructor, so the flag shows that the coroutine frame holding it
// was destroyed.
struct FrameGone {
  std::shared_ptr<std::atomic<bool>> flag;
  ~FrameGone() { *flag = true; }
};

TEST(Runtime, StopDestroysTheTasksStillWaitingAndLaterCompletionsGoNowhere) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  livekit::detail::WaitableQueue<int> queue;
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE((*runtime)->handle().spawn([&queue, gone, waiting]() -> asio::awaitable<void> {
    FrameGone guard{gone};
    *waiting = true;
    co_await queue.pop();
    ADD_FAILURE() << "resumed after the runtime stopped";
  }, [](std::exception_ptr) { ADD_FAILURE() << "ended after the runtime stopped"; }));
  // The task starts asynchronously, so this polls for up to about 5 s until it has reached its
  // wait.
  for (int i = 0; i < 1000 && !*waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(*waiting);
  (*runtime)->stop();
  EXPECT_TRUE(*gone) << "a task outlived the runtime";
  // After stop, spawn returns false and the new task is not run.
  EXPECT_FALSE((*runtime)->handle().spawn([]() -> asio::awaitable<void> { co_return; }, [](std::exception_ptr) {}));
  queue.push(1);  // the waiter is gone with its runtime: nothing runs, nothing is touched
}

}  // namespace
}  // namespace mv::voice
