#pragma once

// Carrying out the effects handlers return, in order, on the UI thread.

#include <span>

#include "panel/effect.h"
#include "panel/window_ops.h"

namespace mv::panel {

struct RadioState;

// `window` is the window an input handler was called for; the tick and the knob drag
// pass none, which only matters for Quit, Minimize and StartWindowDrag.
void apply_effects(RadioState& state, std::span<const Effect> effects, WindowOps* window = nullptr);

// Pushes the devices and cleaning flags to the voice hub and the bound key to the
// push-to-talk configuration; the next tick sends the VOX setting again.
void apply_audio_settings(RadioState& state);

// Writes the settings file (a failure is not reported) and remembers what was saved.
void save_settings(RadioState& state);

}  // namespace mv::panel
