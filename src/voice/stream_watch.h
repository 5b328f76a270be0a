#pragma once

// The hub's stream watch. A microphone or speaker stream that the sound server has
// ended (the server went away, or the device did with no other to move the stream to)
// stays in its slot, silent, until it opens again on the same device name, or the
// default: the watch looks four times a second and tries each ended stream at most
// once a second, quietly, until one opens. A slot that should hold a stream and holds
// none, because the stream could not open (no sound server yet, no device), is tried
// the same way: the speaker's while the radio is on, the microphone's while it is on
// and VOX is set or push-to-talk held. Power-off, shutdown and device changes release
// the slots as before, which ends the trying. A stream that the device merely stops
// feeding is left alone.
//
// A stream that runs on another device than the one chosen by name (the chosen one was
// missing when it opened, or has gone and the server moved the stream) is opened again
// on the chosen one once that is there: the watch asks the sound server for it at most
// once a second while the stream runs elsewhere, and not at all while it runs on it.

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "voice/hub_clock.h"

namespace mv::voice {

struct HubShared;

inline constexpr auto kStreamWatchEvery = std::chrono::milliseconds(250);

// One look at `now`: every slot whose stream the server has ended, or that should hold
// one and is empty, or whose stream should go back to its chosen device, and whose
// pacing (slot_watch.h) allows, is opened anew; a failure leaves the slot as it was for
// the next try. Skipped while another thread holds the devices lock: that thread is
// opening or releasing streams itself.
void watch_streams(const std::shared_ptr<HubShared>& shared, HubClock::time_point now);

// Looks every kStreamWatchEvery on the hub's runtime until the runtime stops.
asio::awaitable<void> stream_watch_task(std::shared_ptr<HubShared> shared);

}  // namespace mv::voice
