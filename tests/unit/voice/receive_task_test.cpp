#include "voice/receive_task.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace mv::voice {
namespace {

using namespace std::chrono_literals;

TEST(ReceiveTask, MillisecondsSinceHubStart) {
  const HubClock::time_point start{};
  struct Case {
    HubClock::duration elapsed;
    double expected;
  };
  const std::vector<Case> cases = {
      {0ns, 0.0},
      {1ms, 1.0},
      {1500us, 1.5},
      {3s + 250ms, 3250.0},
      {7s + 1ns, (7.0 + 1.0 / 1e9) * 1000.0},
      {86'400s + 123'456'789ns, (86'400.0 + 123'456'789.0 / 1e9) * 1000.0},
  };
  for (const auto& [elapsed, expected] : cases) {
    EXPECT_EQ(millis_since(start, start + elapsed), expected) << elapsed.count();
  }
  EXPECT_EQ(millis_since(start + 2s, start + 1s), -1000.0);
}

TEST(ReceiveTask, TrackThatCannotOpenStillClearsItsSpeaker) {
  auto shared = std::make_shared<SharedMixer>();
  {
    RemoteSpeaker& ann = shared->mixer.speaker_entry("ch", "ann", "4:TR_gone");
    ann.samples.assign(960, 1000);
    ann.key_on = true;
    RemoteSpeaker& bob = shared->mixer.speaker_entry("ch", "bob", "4:TR_new");
    bob.samples.assign(960, 1000);
  }
  asio::io_context io;
  bool finished = false;
  for (const char* identity : {"ann", "bob"}) {
    asio::co_spawn(
        io,
        remote_audio_receive_task(shared, HubClock::now(), "ch", identity, "4:TR_gone", livekit::RemoteAudioTrack{},
                                  std::make_shared<Diagnostics>(false),
                                  std::make_shared<TrackGate>(io.get_executor(), false)),
        [&](std::exception_ptr error) {
          EXPECT_FALSE(error);
          finished = true;
        });
  }
  io.run();
  EXPECT_TRUE(finished);
  std::lock_guard lock(shared->mutex);
  EXPECT_TRUE(shared->mixer.rooms["ch"]["ann"].samples.empty());
  EXPECT_FALSE(shared->mixer.rooms["ch"]["ann"].key_on);
  // bob's current track is another one: left alone.
  EXPECT_EQ(shared->mixer.rooms["ch"]["bob"].samples.size(), 960u);
}


// A muted track's stream stays closed: the task opens it (here: fails to, and clears
// its speaker) only once the gate opens; aborted while it waits, it ends untouched.
TEST(ReceiveTask, MutedTrackWaitsForTheGateAndEndsWhenAborted) {
  for (const bool abort : {false, true}) {
    auto shared = std::make_shared<SharedMixer>();
    {
      std::lock_guard lock(shared->mutex);
      shared->mixer.speaker_entry("ch", "ann", "4:TR_gone").samples.assign(960, 1000);
    }
    asio::io_context io;
    auto gate = std::make_shared<TrackGate>(io.get_executor(), true);
    asio::cancellation_signal cancel;
    bool finished = false;
    asio::co_spawn(io,
                   remote_audio_receive_task(shared, HubClock::now(), "ch", "ann", "4:TR_gone",
                                             livekit::RemoteAudioTrack{}, std::make_shared<Diagnostics>(false), gate),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) {
                     EXPECT_FALSE(error);
                     finished = true;
                   }));
    io.poll();
    EXPECT_FALSE(finished);
    gate->set_muted(true);  // a second mute changes nothing
    io.poll();
    EXPECT_FALSE(finished);
    if (abort) {
      cancel.emit(asio::cancellation_type::terminal);
    } else {
      gate->set_muted(false);
    }
    io.run();
    EXPECT_TRUE(finished);
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->mixer.rooms["ch"]["ann"].samples.size(), abort ? 960u : 0u) << abort;
  }
}

}  // namespace
}  // namespace mv::voice
