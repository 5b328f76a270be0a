#include "voice/track_gates.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <functional>
#include <string>
#include <vector>

namespace mv::voice {
namespace {

// Each case drives a channel's gates through the room's events in the order they
// arrived, subscribes ann's track, drives the events after, and checks the gate.
TEST(TrackGates, TheLatestWordOnATrackDecidesItsGate) {
  using Step = std::function<void(TrackGates&)>;
  const Step unmuted = [](TrackGates& g) { g.set_muted("ann", "1:TR_a", false); };
  const Step muted = [](TrackGates& g) { g.set_muted("ann", "1:TR_a", true); };
  const Step key_on = [](TrackGates& g) { g.key_on("ann"); };
  const Step key_off = [](TrackGates& g) { g.key_off("ann"); };
  const Step speaking = [](TrackGates& g) { g.heard_speaking("ann"); };
  struct Case {
    const char* what;
    std::vector<Step> before;
    bool muted_at_subscription;
    std::vector<Step> after;
    bool expect_muted;
  };
  const std::vector<Case> cases = {
      {"muted at subscription, no event", {}, true, {}, true},
      {"unmuted at subscription", {}, false, {}, false},
      {"unmuted later", {}, true, {unmuted}, false},
      {"unmuted then muted later", {}, true, {unmuted, muted}, true},
      // The talker keyed while the subscription was on its way: the subscription's
      // state is older than the event.
      {"unmute event before a stale subscription", {unmuted}, true, {}, false},
      {"mute event before a stale subscription", {unmuted, muted}, false, {}, true},
      {"key-on opens a muted track", {}, true, {key_on}, false},
      // Her key-on came, but the subscription still carries the state from before it
      // and no unmute event is on its way.
      {"key-on before a stale subscription", {key_on}, true, {}, false},
      {"key-on and key-off before the subscription", {key_on, key_off}, true, {}, true},
      // Subscribed muted, and no word on the track since: the server hears her speak.
      {"heard speaking after a muted subscription", {}, true, {speaking}, false},
      {"heard speaking after a reported mute", {}, true, {unmuted, muted, speaking}, true},
      {"heard speaking before a reported mute", {}, true, {speaking, muted}, true},
      {"someone else heard speaking", {}, true, {[](TrackGates& g) { g.heard_speaking("bob"); }}, true},
      {"key-on, then a mute, before the subscription", {key_on, muted}, false, {}, true},
      {"a mute, then key-on, before a stale subscription", {unmuted, muted, key_on}, true, {}, false},
      {"someone else's key-on before the subscription", {[](TrackGates& g) { g.key_on("bob"); }}, true, {}, true},
      {"key-on of a speaker who left since", {key_on, [](TrackGates& g) { g.forget_identity("ann"); }}, true, {},
       true},
      {"mute after a key-on closes it", {}, true, {key_on, muted}, true},
      {"someone else's key-on", {}, true, {[](TrackGates& g) { g.key_on("bob"); }}, true},
      {"another track's unmute", {}, true, {[](TrackGates& g) { g.set_muted("ann", "1:TR_b", false); }}, true},
      {"forgotten track: events before count no more",
       {unmuted, [](TrackGates& g) { g.forget_track("1:TR_a"); }}, true, {}, true},
      {"departed speaker: events before count no more",
       {unmuted, [](TrackGates& g) { g.forget_identity("ann"); }}, true, {}, true},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    TrackGates gates;
    for (const auto& step : c.before) step(gates);
    auto gate = gates.subscribe(io.get_executor(), "ann", "1:TR_a", c.muted_at_subscription);
    for (const auto& step : c.after) step(gates);
    EXPECT_EQ(gate->muted, c.expect_muted) << c.what;
  }
}

// A resubscribed track has a gate of its own; both follow the track's events, and a
// gate whose receive task has ended is let go.
TEST(TrackGates, EveryLiveGateOfATrackFollowsIt) {
  asio::io_context io;
  TrackGates gates;
  auto first = gates.subscribe(io.get_executor(), "ann", "1:TR_a", true);
  auto second = gates.subscribe(io.get_executor(), "ann", "1:TR_a", true);
  std::weak_ptr<TrackGate> ended = gates.subscribe(io.get_executor(), "ann", "1:TR_a", true);
  EXPECT_TRUE(ended.expired());
  gates.set_muted("ann", "1:TR_a", false);
  EXPECT_FALSE(first->muted);
  EXPECT_FALSE(second->muted);
}

}  // namespace
}  // namespace mv::voice
