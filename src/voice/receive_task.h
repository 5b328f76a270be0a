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
// 100 frames a second, to be decoded, copied and dropped. It opens again on unmute.
asio::awaitable<void> remote_audio_receive_task(std::shared_ptr<SharedMixer> shared, HubClock::time_point hub_start,
                                                std::string room, std::string identity, std::string track_key,
                                                livekit::RemoteAudioTrack track,
                                                std::shared_ptr<Diagnostics> diagnostics,
                                                std::shared_ptr<TrackGate> gate);

}  // namespace mv::voice
