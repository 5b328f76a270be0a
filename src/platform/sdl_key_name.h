#pragma once

// Keys typed into the window, named as the panel expects them: lower-case words for the
// editing and navigation keys ("up", "pageup", "enter", "escape", "backspace", ...) and
// the typed character itself for printable keys ("7", ".", ","), whatever the keyboard
// layout and whichever key (main row or keypad) typed it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mv::platform {

// The name of a non-printing key from its SDL key code (SDL_Keycode); none for printable
// keys (their text comes as typed text) and for keys without a name (modifiers).
std::optional<std::string> sdl_key_name(std::int32_t keycode);

// The name of a key from the text it typed: the character itself; none for white space,
// control characters and text of more than one character.
std::optional<std::string> sdl_text_key(std::string_view text);

}  // namespace mv::platform
