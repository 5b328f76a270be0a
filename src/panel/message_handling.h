#pragma once

// How the panel reacts to what other threads tell it.

#include "panel/ui_message.h"

namespace mv::panel {

struct RadioState;

// Applies one message to the state; called by the tick's drain, in arrival order.
void handle_ui_message(RadioState& state, UiMessage message);

}  // namespace mv::panel
