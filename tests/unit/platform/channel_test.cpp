/*
 * Exercises the sender/receiver channel from make_channel. Values queue in send order until read,
 * and sends fail once the receiver is gone. The receiver sees the end once every sender copy is
 * released and the queue is empty. try_receive returns at once, receive waits, and receive_for
 * waits at most the given time.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace mv::platform {
namespace {

TEST(Channel, ValuesWaitInOrderUntilTheReceiverReadsThem) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  ASSERT_TRUE(sender.send("a"));
  ASSERT_TRUE(sender.send("b"));
  EXPECT_EQ(receiver.try_receive(), "a");
  EXPECT_EQ(receiver.receive(), "b");
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(Channel, SendsAfterTheReceiverIsGoneAreDropped) {
  auto [sender, receiver] = make_channel<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
  // A default-constructed Sender belongs to no channel, so its send fails too.
  EXPECT_FALSE(Sender<int>().send(2));
}

TEST(Channel, AReceiverMovedOverAnotherClosesTheOthersChannel) {
  auto [old_sender, receiver] = make_channel<int>();
  auto [new_sender, replacement] = make_channel<int>();
  // Assigning over receiver destroys its old end, which closes the first channel.
  receiver = std::move(replacement);
  EXPECT_FALSE(old_sender.send(1));
  ASSERT_TRUE(new_sender.send(2));
  EXPECT_EQ(receiver.try_receive(), 2);
}

TEST(Channel, ClosesForTheReceiverOnceEverySenderIsGoneAndItIsDrained) {
  auto [sender, receiver] = make_channel<int>();
  Sender<int> copy = sender;
  ASSERT_TRUE(sender.send(7));
  sender.release();
  // The last copy is released on another thread while the receiver may already be waiting, so that
  // release has to wake it.
  std::thread last([copy = std::move(copy)]() mutable { copy.release(); });
  EXPECT_EQ(receiver.receive(), 7);
  EXPECT_EQ(receiver.receive(), std::nullopt);  // returns instead of waiting for ever
  EXPECT_EQ(receiver.receive_for(std::chrono::seconds(5)), std::nullopt);
  last.join();
}

TEST(Channel, EachSendersOrderIsKept) {
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  constexpr int kPerSender = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([s, copy = sender] {
      for (int i = 0; i < kPerSender; ++i) copy.send({s, i});
    });
  }
  std::vector<int> next(4, 0);
  for (int received = 0; received < 4 * kPerSender; ++received) {
    auto value = receiver.receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(value);
    // Threads interleave freely, so only per-sender order is checked; next holds each sender's
    // expected index.
    EXPECT_EQ(value->second, next[value->first]++);
  }
  for (auto& t : senders) t.join();
}

}  // namespace
}  // namespace mv::platform
