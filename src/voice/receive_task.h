#pragma once

// Feeds one subscribed remote audio track into the receive mixer.

#include <asio.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "platform/livekit/room.h"
#include "voice/diagnostics.h"
#include "voice/hub_clock.h"
#include "voice/mixer.h"
#include "voice/track_gate.h"

namespace mv::voice {

// Reads the track as 48000 Hz mono 10 ms frames (at most 10 frames queued: the oldest
// go first when the task lags, counted in `diagnostics`) and
// pushes every frame into the mixer under the speaker's room, identity and track key,
// stamped with the time since `hub_start` taken before locking. When the stream ends
// (or cannot be opened) the speaker's queued voice is cleared, if the track key is
// still the speaker's. Cancelled (the channel aborts its receive tasks), it ends at
// once without touching the mixer.
// While `gate` says muted the track's stream is closed: it would deliver only silence,
// 100 frames a second, to be decoded, copied and dropped. It opens again on unmute. A
// stream that is open when the mute comes is read on until the voice still on its way
// has arrived (MuteDrain).
// How long a track's stream stays open after the room reported it muted. The voice
// that left the speaker before the mute is still on its way then: the receiving
// side's jitter buffer holds some tens of milliseconds of it, some hundreds on a busy
// machine. The stream is read on until its frames have been quiet for kQuietFrames,
// and for kMostFrames at most.
class MuteDrain {
 public:
  static constexpr int kQuietFrames = 20;
  static constexpr int kMostFrames = 100;

  // One frame was read and pushed, while the gate said `muted`; `voice` tells whether
  // the mixer took it as voice. Whether to read on.
  bool read_on(bool muted, bool voice);

 private:
  int frames_ = 0;
  int quiet_ = 0;
};

asio::awaitable<void> remote_audio_receive_task(std::shared_ptr<SharedMixer> shared, HubClock::time_point hub_start,
                                                std::string room, std::string identity, std::string track_key,
                                                livekit::RemoteAudioTrack track,
                                                std::shared_ptr<Diagnostics> diagnostics,
                                                std::shared_ptr<TrackGate> gate);

}  // namespace mv::voice
