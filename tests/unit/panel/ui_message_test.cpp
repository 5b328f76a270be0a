#include <gtest/gtest.h>

#include <vector>

#include "panel/ui_message.h"

namespace mv::panel {
namespace {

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
  // The hub's thread goes on: the event is dropped without an error, as every later
  // message on the closed channel is.
  EXPECT_NO_THROW(forward(voice::hub_event::Transmitting{true}));
  EXPECT_NO_THROW(forward(voice::hub_event::ChannelClosed{"x"}));
  EXPECT_FALSE(sender.send(VoiceEvent{voice::hub_event::Transmitting{false}}));
}

}  // namespace
}  // namespace mv::panel
