#pragma once

// The panel's 33 ms main loop on the UI thread.

#include <cstdint>
#include <optional>

#include "panel/clock.h"
#include "panel/effect.h"

namespace mv::panel {

struct RadioState;

// VOX threshold for a sensitivity 0..1 (0 when the sensitivity is about 0).
float vox_threshold(float sensitivity);

// One step of the memory scan (only while scanning); the effects it produces.
Effects scan_step(RadioState& state, Instant now);

// One tick: messages, quit, update timer, account retry, hub reads, scan, fling,
// channels, voice parameters, band scope, autosave, repaint.
void radio_tick(RadioState& state);

}  // namespace mv::panel
