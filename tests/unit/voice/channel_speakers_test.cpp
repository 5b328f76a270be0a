#include "voice/channel_speakers.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "voice/mixer.h"

namespace mv::voice {
namespace {

constexpr const char* kRoom = "room";
constexpr const char* kTrack = "1:TR_a";

struct Channel {
  asio::io_context io;
  SharedMixer mixer;
  ChannelSpeakers speakers{mixer, kRoom};
  std::shared_ptr<TrackGate> gate;

  void subscribe(bool muted) { gate = speakers.subscribed(io.get_executor(), "ann", kTrack, muted); }
  RemoteSpeaker ann() {
    return mixer.with_lock([](ReceiveMixer& m) { return m.rooms[kRoom]["ann"]; });
  }
};

using Step = std::function<void(Channel&)>;
const Step subscribed_open = [](Channel& c) { c.subscribe(false); };
const Step subscribed_muted = [](Channel& c) { c.subscribe(true); };
const Step unmuted = [](Channel& c) { c.speakers.track_muted("ann", kTrack, false); };
const Step muted = [](Channel& c) { c.speakers.track_muted("ann", kTrack, true); };
const Step key_on = [](Channel& c) { c.speakers.key_message("ann", true); };
const Step key_off = [](Channel& c) { c.speakers.key_message("ann", false); };
const Step speaking = [](Channel& c) { c.speakers.speaking({"listener", "ann"}); };
const Step left = [](Channel& c) {
  c.speakers.forget_identity("ann");
  c.mixer.remove_speaker(kRoom, "ann");
};

// Each case drives one connection through what the room told it, in that order, and
// checks ann's key, her pending tail and her track's gate.
TEST(ChannelSpeakers, AnOpenTrackStandsForAKeyOnThatNeverCame) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool key_on;
    bool tail_pending;
    bool gate_muted;
  };
  const std::vector<Case> cases = {
      // We joined while ann was keyed: her key-on went out before we were there.
      {"open at subscription, no key message", {subscribed_open}, true, false, false},
      {"unmuted before a stale subscription, no key message", {unmuted, subscribed_muted}, true, false, false},
      // Her key-on went out while the server did not yet forward us data.
      {"unmuted after subscription, no key message", {subscribed_muted, unmuted}, true, false, false},
      {"muted at subscription", {subscribed_muted}, false, false, true},
      // The subscription said muted and no unmute ever came, but the server hears her.
      {"muted at subscription, then heard speaking", {subscribed_muted, speaking}, true, false, false},
      {"key-off message, muted at subscription, heard speaking", {key_off, subscribed_muted, speaking}, false,
       false, false},
      // The server's list of speakers lags behind a mute: it never reopens a muted track.
      {"muted after subscription, then heard speaking", {subscribed_open, muted, speaking}, false, true, true},
      // The end of that transmission gets its tail as any other.
      {"open at subscription, then muted", {subscribed_open, muted}, false, true, true},
      {"open at subscription, then muted and key-off", {subscribed_open, muted, key_off}, false, true, true},
      // Once her key messages reach us, they alone key her.
      {"key-on message, then open at subscription", {key_on, subscribed_open}, true, false, false},
      {"key-off message, then open at subscription", {key_off, subscribed_open}, false, false, false},
      {"keyed, muted, unmuted: the unmute keys nothing", {subscribed_muted, key_on, muted, unmuted}, false, true,
       false},
      {"keyed, muted, unmuted, keyed again", {subscribed_muted, key_on, muted, unmuted, key_on}, true, false, false},
      // She left and came back: her first transmission may again be under way.
      {"key messages from before she left count no more",
       {key_on, key_off, left, subscribed_open}, true, false, false},
  };
  for (const auto& c : cases) {
    Channel channel;
    for (const auto& step : c.steps) step(channel);
    const RemoteSpeaker ann = channel.ann();
    EXPECT_EQ(ann.key_on, c.key_on) << c.what;
    EXPECT_EQ(ann.tail_pending, c.tail_pending) << c.what;
    ASSERT_TRUE(channel.gate) << c.what;
    EXPECT_EQ(channel.gate->muted, c.gate_muted) << c.what;
  }
}

// A key-on taken from the open track opens the squelch with its cue, as the message
// would have; the message arriving after it plays no second one.
TEST(ChannelSpeakers, AKeyOnTakenFromTheTrackOpensTheSquelchOnce) {
  Channel channel;
  channel.mixer.set_enabled(true);
  channel.mixer.set_speaker_station(kRoom, "ann", 146'520'000, false);
  subscribed_open(channel);
  const auto cue_length = [&] { return channel.mixer.with_lock([](ReceiveMixer& m) { return m.cue_ring.size(); }); };
  const std::size_t opened = cue_length();
  EXPECT_GT(opened, 0u);
  key_on(channel);
  EXPECT_EQ(cue_length(), opened);
}

}  // namespace
}  // namespace mv::voice
