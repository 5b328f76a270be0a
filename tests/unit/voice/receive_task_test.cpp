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
  shared->with_lock([](ReceiveMixer& mixer) {
    RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "4:TR_gone");
    ann.samples.assign(960, 1000);
    ann.key_on = true;
    RemoteSpeaker& bob = mixer.speaker_entry("ch", "bob", "4:TR_new");
    bob.samples.assign(960, 1000);
  });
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
  shared->with_lock([](ReceiveMixer& mixer) {
    EXPECT_TRUE(mixer.rooms["ch"]["ann"].samples.empty());
    EXPECT_FALSE(mixer.rooms["ch"]["ann"].key_on);
    // bob's current track is another one: left alone.
    EXPECT_EQ(mixer.rooms["ch"]["bob"].samples.size(), 960u);
  });
}


// A muted track's stream stays closed: the task opens it (here: fails to, and clears
// its speaker) only once the gate opens; aborted while it waits, it ends untouched.
TEST(ReceiveTask, MutedTrackWaitsForTheGateAndEndsWhenAborted) {
  for (const bool abort : {false, true}) {
    auto shared = std::make_shared<SharedMixer>();
    shared->with_lock(
        [](ReceiveMixer& mixer) { mixer.speaker_entry("ch", "ann", "4:TR_gone").samples.assign(960, 1000); });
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
    const std::size_t queued =
        shared->with_lock([](ReceiveMixer& mixer) { return mixer.rooms["ch"]["ann"].samples.size(); });
    EXPECT_EQ(queued, abort ? 960u : 0u) << abort;
  }
}

// After a mute the stream is read on while the voice still on its way keeps coming,
// and closed once it has been quiet for a while, or after a second at most.
TEST(ReceiveTask, AMutedStreamIsReadUntilItsVoiceHasArrived) {
  struct Case {
    const char* what;
    int voice_frames;  // voice frames read after the mute, then quiet ones
    int frames_read;
  };
  constexpr int quiet = MuteDrain::kQuietFrames;
  const std::vector<Case> cases = {
      {"nothing on its way", 0, quiet},
      {"voice on its way", 30, 30 + quiet},
      {"voice without end", 1000, MuteDrain::kMostFrames},
  };
  for (const Case& c : cases) {
    MuteDrain drain;
    EXPECT_TRUE(drain.read_on(false, true)) << c.what;
    int read = 0;
    while (read < 10'000) {
      ++read;
      if (!drain.read_on(true, read <= c.voice_frames)) break;
    }
    EXPECT_EQ(read, c.frames_read) << c.what;
  }
  // Unmuted in the middle of a drain: the count starts again at the next mute.
  MuteDrain drain;
  for (int i = 0; i < quiet - 1; ++i) EXPECT_TRUE(drain.read_on(true, false));
  EXPECT_TRUE(drain.read_on(false, false));
  for (int i = 0; i < quiet - 1; ++i) EXPECT_TRUE(drain.read_on(true, false));
  EXPECT_FALSE(drain.read_on(true, false));
}

}  // namespace
}  // namespace mv::voice
