#pragma once

// The panel's input handlers. Each changes the radio state and collects the effects the
// input asks for; the on_* forms then carry those effects out at once and ask for a
// repaint, the plain forms only return them (none: nothing happened, no repaint).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/effect.h"
#include "panel/window_ops.h"

namespace mv::panel {

struct RadioState;

// Where the menu button reads the audio devices from when it opens the menu.
struct DeviceLists {
  std::function<std::vector<std::string>()> inputs;
  std::function<std::vector<std::string>()> outputs;
};
DeviceLists system_device_lists();

// Left or right button press at panel position (px, py); `time`: the X server's time of
// the press, when known.
std::optional<Effects> mouse_down(RadioState& state, float px, float py, bool right, bool shift,
                                  std::optional<std::uint32_t> time = std::nullopt);
// Left button release, over the panel or outside it.
Effects mouse_up(RadioState& state, float px, float py, const DeviceLists& devices = system_device_lists());
// One wheel event; `lines` is its vertical movement, positive away from the user.
std::optional<Effects> scroll_wheel(RadioState& state, float lines, float px, float py, bool shift);
// A key typed into the focused window, under the window's key name.
std::optional<Effects> key_down(RadioState& state, std::string_view key, bool shift);
// The pointer moved over the panel: turns a held knob.
std::optional<Effects> knob_drag(RadioState& state, float px, float py);

// Whether a left press still waits for its release: a pressed zone, a grabbed knob or the
// transmit button held.
bool left_press_open(const RadioState& state);

// A release of the left button that the global key hook heard, anywhere on the desktop, at
// X server time `time` (ms).
void hear_left_release(RadioState& state, std::uint32_t time);
// Whether the open left press has been released: the hook heard a release after it. The
// window may not have seen that release (it went to another window), or see it later.
bool left_release_heard(const RadioState& state);

void on_mouse_down(RadioState& state, float px, float py, bool right, bool shift, WindowOps* window,
                   std::optional<std::uint32_t> time = std::nullopt);
void on_mouse_up(RadioState& state, float px, float py, WindowOps* window);
void on_scroll_wheel(RadioState& state, float lines, float px, float py, bool shift, WindowOps* window);
void on_key_down(RadioState& state, std::string_view key, bool shift, WindowOps* window);
void on_knob_drag(RadioState& state, float px, float py, WindowOps* window);

}  // namespace mv::panel
