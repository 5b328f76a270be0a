/*
 * Tests CommandQueue, whose create call returns a sender and a receiver bound to one runtime
 * handle. Sender copies feed the same first-in, first-out queue. The receiver counts as finished
 * only after every sender is gone and the queue is drained. Once the receiver is destroyed, send
 * returns false. A coroutine awaiting wait_ready resumes when a command arrives or the queue
 * closes, and wake resumes it without taking a command.
 */
#include <gtest/gtest.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <thread>

#include "voice/channel_command.h"
#include "voice/runtime.h"

namespace mv::voice {
namespace {

TEST(CommandQueue, KeepsOrderAndClosesWithTheLastSender) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  auto [sender, receiver] = CommandQueue::create((*runtime)->handle());
  // The copy feeds the same queue, so both senders' commands come out in the order they were sent.
  CommandSender copy = sender;
  EXPECT_TRUE(sender.send(command::Activate{}));
  EXPECT_TRUE(copy.send(command::SetKeyed{true}));
  EXPECT_EQ(receiver.try_receive(), ChannelCommand{command::Activate{}});
  EXPECT_EQ(receiver.try_receive(), ChannelCommand{command::SetKeyed{true}});
  // An empty queue yields nullopt at once. It is not finished while a sender lives.
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  EXPECT_FALSE(receiver.finished());

  // Assigning a default-constructed sender drops the original's share of the queue.
  sender = CommandSender();
  EXPECT_FALSE(receiver.finished()) << "a copy of the sender is still alive";
  copy.send(command::SendData{"x"});
  copy = CommandSender();
  // What was queued before the close is still served.
  EXPECT_FALSE(receiver.finished());
  EXPECT_EQ(receiver.try_receive(), ChannelCommand{command::SendData{"x"}});
  // Finished turns true only with both conditions met: no sender left and nothing queued.
  EXPECT_TRUE(receiver.finished());
}

TEST(CommandQueue, CommandsAfterTheReceiverEndedAreDropped) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  auto [sender, receiver] = CommandQueue::create((*runtime)->handle());
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(command::Activate{}));
}

// A coroutine on the runtime waits for commands from another thread, then for the close.
TEST(CommandQueue, WaitReadyWakesForCommandsAndForTheClose) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  auto [sender, receiver] = CommandQueue::create((*runtime)->handle());
  std::atomic<int> served{0};
  std::atomic<bool> ended{false};
  (*runtime)->handle().spawn(
      [](CommandReceiver commands, std::atomic<int>& served, std::atomic<bool>& ended) -> asio::awaitable<void> {
        // The receiver arrives as a parameter rather than a capture, so it lives in the coroutine
        // frame. Each pass drains everything before checking finished, so commands queued before
        // the close are still counted.
        for (;;) {
          while (commands.try_receive()) ++served;
          if (commands.finished()) break;
          // This suspends until a send or the release of the last sender.
          co_await commands.wait_ready();
        }
        ended = true;
      }(std::move(receiver), served, ended),
      [](std::exception_ptr error) { EXPECT_FALSE(error); });

  for (int i = 0; i < 100; ++i) {
    sender.send(command::SetKeyed{i % 2 == 0});
    // The short pauses let the coroutine drain and suspend, so some sends arrive while it is
    // waiting.
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One deadline bounds both waits below.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (served < 100 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(served, 100);
  // The sender is still alive, so the loop must still be waiting, not ended.
  EXPECT_FALSE(ended);
  // Releasing the only sender is the close that wakes the final wait_ready.
  sender = CommandSender();
  while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ended);
}

TEST(CommandQueue, WakeEndsAWaitWithoutTakingACommand) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  auto [sender, receiver] = CommandQueue::create((*runtime)->handle());
  std::atomic<int> wakes{0};
  auto executor = (*runtime)->handle().executor();
  ASSERT_TRUE(executor);
  // The strand serializes the coroutine and the posted handlers below.
  auto strand = asio::make_strand(*executor);
  // The receiver is shared so the coroutine and the posted wake reach the same one.
  auto shared_receiver = std::make_shared<CommandReceiver>(std::move(receiver));
  asio::co_spawn(
      strand,
      [](std::shared_ptr<CommandReceiver> commands, std::atomic<int>& wakes) -> asio::awaitable<void> {
        co_await commands->wait_ready();
        ++wakes;
      }(shared_receiver, wakes),
      asio::detached);
  // A sentinel through the strand runs once the coroutine waits: nothing woke it.
  std::promise<int> waiting;
  asio::post(strand, [&] { waiting.set_value(wakes.load()); });
  EXPECT_EQ(waiting.get_future().get(), 0);
  // Wake runs on the strand, never alongside the coroutine's own steps.
  asio::post(strand, [shared_receiver] { shared_receiver->wake(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (wakes == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(wakes, 1);
  sender.send(command::Activate{});
  // The command sent after the wake is still there, so the wake consumed nothing.
  EXPECT_EQ(shared_receiver->try_receive(), ChannelCommand{command::Activate{}});
}

}  // namespace
}  // namespace mv::voice
