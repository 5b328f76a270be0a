#include "platform/sdl_key_name.h"

#include <SDL.h>

#include <array>
#include <utility>

namespace mv::platform {

namespace {

constexpr std::array<std::pair<SDL_Keycode, const char*>, 30> kNamedKeys{{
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
    {SDLK_KP_0, "0"},
    {SDLK_KP_1, "1"},
    {SDLK_KP_2, "2"},
    {SDLK_KP_3, "3"},
    {SDLK_KP_4, "4"},
    {SDLK_KP_5, "5"},
    {SDLK_KP_6, "6"},
    {SDLK_KP_7, "7"},
    {SDLK_KP_8, "8"},
    {SDLK_KP_9, "9"},
    {SDLK_KP_PERIOD, "."},
    {SDLK_KP_DECIMAL, "."},
    {SDLK_KP_COMMA, ","},
}};

}  // namespace

std::optional<std::string> sdl_key_name(std::int32_t keycode) {
  for (const auto& [code, name] : kNamedKeys) {
    if (code == keycode) return std::string(name);
  }
  // Printable keys carry their (unshifted, lower-case) character as their code.
  if (keycode > 0x20 && keycode < 0x7F) return std::string(1, static_cast<char>(keycode));
  return std::nullopt;
}

}  // namespace mv::platform
