#pragma once

// The hub's stream watch: the one place where microphone and speaker streams are
// opened, on a thread of its own ("mv-voice-watch"), never with the devices lock held.
// The hub only asks for a stream (it marks the slot asked and wakes the watch) and
// returns: a sound server that does not answer (stopped, hung) holds up the watch and
// nothing else. What an open brings is kept, under the devices lock, only if the slot
// still wants it: the same generation (no power-off, shutdown or device change since the
// open began) and no running stream there already. Anything else is let go of once the
// lock is left.
//
// A stream is opened on the device chosen by name, else the system default: a chosen
// device that is missing, or that is there and refuses to open, leaves the station on
// the default one meanwhile.
//
// A microphone or speaker stream that the sound server has ended (the server went away,
// or the device did with no other to move the stream to) stays in its slot, silent,
// until it opens again: the watch looks four times a second and tries each ended stream
// at most once a second, quietly, until one opens. A slot that should hold a stream and
// holds none, because the stream could not open (no sound server yet, no device), is
// tried the same way: the speaker's while the radio is on, the microphone's while it is
// on and VOX is set or push-to-talk held. Power-off, shutdown and device changes let go
// of the slots as before, which ends the trying. A stream that the device merely stops
// feeding is left alone.
//
// A stream that runs on another device than the one chosen by name (the chosen one was
// missing or refused when it opened, or has gone and the server moved the stream) is
// opened again on the chosen one once that is there: the watch asks the sound server
// for it at most once a second while the stream runs elsewhere, and not at all while it
// runs on it; an open there that fails leaves the stream where it runs.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "voice/hub_clock.h"

namespace mv::voice {

struct HubShared;

inline constexpr auto kStreamWatchEvery = std::chrono::milliseconds(250);

// One look at `now`, on the calling thread: every slot that was asked for, or whose
// stream the server has ended, or that should hold one and is empty, or whose stream
// should go back to its chosen device, and whose pacing (slot_watch.h) allows, is opened
// anew, outside the devices lock; a failure leaves the slot as it was for the next try.
void watch_streams(const std::shared_ptr<HubShared>& shared, HubClock::time_point now);

// Starts "mv-voice-watch": a look every kStreamWatchEvery and whenever the hub wakes it,
// until the hub's record goes. The thread holds the record only during a look. The
// system's text when the thread cannot start.
[[nodiscard]] std::expected<void, std::string> start_stream_watch(const std::shared_ptr<HubShared>& shared);

}  // namespace mv::voice
