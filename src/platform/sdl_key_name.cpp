/*
 * Names keys for the panel: a fixed table gives words for navigation and editing keys by SDL key
 * code, and typed text counts as a name when it is one printable character.
 */
#include "platform/sdl_key_name.h"

#include <SDL.h>

#include <array>
#include <string_view>
#include <utility>

namespace mv::platform {

namespace {

// Three codes share "enter", so the main and keypad Enter keys have the same name.
constexpr std::array<std::pair<SDL_Keycode, const char*>, 17> kNamedKeys{{
    {SDLK_UP, "up"},
    {SDLK_DOWN, "down"},
    {SDLK_LEFT, "left"},
    {SDLK_RIGHT, "right"},
    {SDLK_PAGEUP, "pageup"},
    {SDLK_PAGEDOWN, "pagedown"},
    {SDLK_HOME, "home"},
    {SDLK_END, "end"},
    {SDLK_RETURN, "enter"},
    {SDLK_RETURN2, "enter"},
    {SDLK_KP_ENTER, "enter"},
    {SDLK_ESCAPE, "escape"},
    {SDLK_BACKSPACE, "backspace"},
    {SDLK_DELETE, "delete"},
    {SDLK_INSERT, "insert"},
    {SDLK_TAB, "tab"},
    {SDLK_SPACE, "space"},
}};

}  // namespace

std::optional<std::string> sdl_key_name(std::int32_t keycode) {
  for (const auto& [code, name] : kNamedKeys) {
    if (code == keycode) return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> sdl_text_key(std::string_view text) {
  // The first byte rules out empty text, space, control characters and DEL; bytes from 0x80 up
  // pass as UTF-8 lead bytes.
  if (text.empty() || static_cast<unsigned char>(text.front()) <= 0x20 || text.front() == 0x7F) return std::nullopt;
  // One character: a lead byte and its continuation bytes only.
  for (std::size_t i = 1; i < text.size(); ++i) {
    // A later byte that is not of the form 10xxxxxx starts a second character, so "ab" is refused.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace mv::platform
