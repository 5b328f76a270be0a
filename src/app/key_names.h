#pragma once

// Key code names of the global keys: a keyboard key is named by its PC scan code and
// extended flag, after a few virtual keys that override it, with a virtual-key table
// for scan codes without a name; what none of them names is "Unknown(<virtual key>)".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11_input.h"

namespace mv::app {

// The name of a keyboard key; none for the extended scan code 42 (a fake shift that
// produces no event at all).
std::optional<std::string> keyboard_key_name(std::uint32_t virtual_key, std::uint32_t scan_code, bool extended);

// "Mouse1" (middle), "Mouse2" (right), "Mouse3" and "Mouse4" (the side buttons, 8 and 9);
// none for the left button and every other button. These are the desktop's buttons, after
// the button maps: under the left-handed map (3 2 1) the device's button 1 is "Mouse2".
std::optional<std::string_view> mouse_button_name(platform::PointerButton button);

}  // namespace mv::app
