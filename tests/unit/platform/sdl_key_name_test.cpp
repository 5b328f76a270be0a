#include "platform/sdl_key_name.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mv::platform {
namespace {

TEST(SdlKeyName, KeysTheWindowNamesForThePanel) {
  const std::vector<std::pair<SDL_Keycode, std::optional<std::string>>> cases = {
      {SDLK_UP, "up"},
      {SDLK_DOWN, "down"},
      {SDLK_LEFT, "left"},
      {SDLK_RIGHT, "right"},
      {SDLK_PAGEUP, "pageup"},
      {SDLK_PAGEDOWN, "pagedown"},
      {SDLK_RETURN, "enter"},
      {SDLK_KP_ENTER, "enter"},
      {SDLK_ESCAPE, "escape"},
      {SDLK_BACKSPACE, "backspace"},
      {SDLK_7, "7"},
      {SDLK_0, "0"},
      {SDLK_KP_7, "7"},
      {SDLK_KP_0, "0"},
      {SDLK_PERIOD, "."},
      {SDLK_KP_PERIOD, "."},
      {SDLK_COMMA, ","},
      {SDLK_a, "a"},
      {SDLK_SPACE, "space"},
      {SDLK_LSHIFT, std::nullopt},
      {SDLK_CAPSLOCK, std::nullopt},
      {SDLK_F13, std::nullopt},
      {SDLK_UNKNOWN, std::nullopt},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(sdl_key_name(code), name) << SDL_GetKeyName(code);
  }
}
}  // namespace
}  // namespace mv::platform
