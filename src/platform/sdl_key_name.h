#pragma once

// Keys typed into the window, named as the panel expects them: lower-case words for the
// editing and navigation keys ("up", "pageup", "enter", "escape", "backspace", ...) and
// the character itself for printable keys ("7", ".", ","). Keypad digits, point and
// enter read like their main-keyboard twins.

#include <cstdint>
#include <optional>
#include <string>

namespace mv::platform {

// The name of an SDL key code (SDL_Keycode), or none for keys the panel has no name for
// (modifiers, function keys).
std::optional<std::string> sdl_key_name(std::int32_t keycode);

}  // namespace mv::platform
