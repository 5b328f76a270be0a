#pragma once

// The "global-keys" thread: watches the whole desktop's keys and the middle, right
// and side buttons and sends them as KeyEvents through the published key sender,
// without blocking and without taking the input from anyone.

#include <functional>
#include <optional>

#include "app/hook_state.h"
#include "app/key_event.h"
#include "panel/ui_message.h"
#include "platform/x11_input.h"

namespace mv::app {

// The key event of one raw input; none for input that names nothing (the left
// button, the wheel, motion) and for the extended scan code 42.
std::optional<KeyEvent> key_event_from(const platform::RawInput& input);

// Installs the hooks and runs them, for ever: a HookStatus on every attempt, the
// failure line on the first failure of a streak, a new attempt 2 s after a failure,
// at once after the watchdog (or a lost X server) ended the hooks. Once installed anew,
// it sends the release of every key it sent down that is up by then.
[[noreturn]] void global_keys_thread(panel::UiSender ui);

// The same on the given state, handing key events to `send`.
[[noreturn]] void run_global_keys(HookState& state, const panel::UiSender& ui,
                                  const std::function<void(KeyEvent)>& send);

}  // namespace mv::app
