/*
 * Checks the channel from make_ui_channel and voice_event_forwarder. try_receive hands back queued
 * messages in send order, and nullopt when none wait. send returns false once the receiver is
 * destroyed. Copies of one sender used from four threads each keep their own order at the
 * receiver. The forwarder wraps each hub event in a VoiceEvent and posts it, dropping it quietly
 * when no receiver is left.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/ui_message.h"

namespace mv::app {
namespace {

TEST(UiChannel, MessagesWaitUntilTheReceiverReadsThem) {
  auto [sender, receiver] = make_ui_channel();
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  ASSERT_TRUE(sender.send(VoiceEvent{voice::hub_event::Transmitting{true}}));
  ASSERT_TRUE(sender.send(VoiceEvent{voice::hub_event::ChannelClosed{"a"}}));
  EXPECT_EQ(receiver.try_receive(), UiMessage{VoiceEvent{voice::hub_event::Transmitting{true}}});
  EXPECT_EQ(receiver.try_receive(), UiMessage{VoiceEvent{voice::hub_event::ChannelClosed{"a"}}});
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(UiChannel, SendsAfterTheReceiverIsGoneAreDropped) {
  auto [sender, receiver] = make_ui_channel();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(VoiceEvent{voice::hub_event::Transmitting{false}}));
}

TEST(UiChannel, EachSendersOrderIsKept) {
  auto [sender, receiver] = make_ui_channel();
  constexpr int kPerSender = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    // Each thread owns a copy of the sender and tags every event "s:i", so the reader can check
    // each sender's sequence without assuming how the threads interleave.
    senders.emplace_back([&, s, copy = sender] {
      for (int i = 0; i < kPerSender; ++i) {
        copy.send(VoiceEvent{voice::hub_event::ChannelConnected{std::to_string(s) + ":" + std::to_string(i)}});
      }
    });
  }
  std::vector<int> next(4, 0);
  int received = 0;
  while (received < 4 * kPerSender) {
    // The five-second bound turns a lost message into a failed assertion rather than a hang.
    auto message = receiver.receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(message);
    const auto& text = std::get<voice::hub_event::ChannelConnected>(std::get<VoiceEvent>(*message).event).channel;
    // Sender indexes 0 to 3 are one digit, so text[0] names the sender and the count starts at
    // index 2.
    const int s = text[0] - '0';
    EXPECT_EQ(std::stoi(text.substr(2)), next[s]++);
    ++received;
  }
  for (auto& t : senders) t.join();
}

TEST(VoiceEventForwarder, PostsEveryHubEventAsVoiceEvent) {
  auto [sender, receiver] = make_ui_channel();
  auto forward = voice_event_forwarder(sender);
  const std::vector<voice::HubEvent> events = {
      voice::hub_event::ChannelConnected{"x"}, voice::hub_event::ChannelFailed{"y"},
      voice::hub_event::ChannelClosed{"z"}, voice::hub_event::Transmitting{true}};
  for (const auto& event : events) forward(event);
  for (const auto& event : events) EXPECT_EQ(receiver.try_receive(), UiMessage{VoiceEvent{event}});
}

TEST(VoiceEventForwarder, DropsEventsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_ui_channel();
  auto forward = voice_event_forwarder(sender);
  { auto gone = std::move(receiver); }
  forward(voice::hub_event::Transmitting{true});  // no failure, nothing kept
}

} // namespace
} // namespace mv::app
