/*
 * Checks the two ways an SDL key gets a name. sdl_key_name names a non-printing key by its keycode
 * and gives nothing for printable, modifier, lock, unknown or unlisted keys. sdl_text_key names a
 * printable key by the text it typed. Each test walks a table of inputs paired with optional
 * expected names.
 */
#include "platform/sdl_key_name.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mv::platform {
namespace {

TEST(SdlKeyName, NonPrintingKeysByTheirCode) {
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
      {SDLK_SPACE, "space"},
      // Printable keys are named by the text they type, not by their code.
      {SDLK_7, std::nullopt},
      {SDLK_KP_7, std::nullopt},
      {SDLK_PERIOD, std::nullopt},
      {SDLK_a, std::nullopt},
      {SDLK_LSHIFT, std::nullopt},
      {SDLK_CAPSLOCK, std::nullopt},
      {SDLK_F13, std::nullopt},
      {SDLK_UNKNOWN, std::nullopt},
  };
  for (const auto& [code, name] : cases) {
    // SDL_GetKeyName is streamed so a failure shows which key it was, not just a bare keycode.
    EXPECT_EQ(sdl_key_name(code), name) << SDL_GetKeyName(code);
  }
}

TEST(SdlKeyName, PrintableKeysByTheCharacterTheyType) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"7", "7"},     {".", "."},          {",", ","},          {"a", "a"},          {"A", "A"},
      {"ñ", "ñ"},     {"€", "€"},          {" ", std::nullopt}, {"", std::nullopt},  {"\t", std::nullopt},
      {"\x7F", std::nullopt}, {"12", std::nullopt}, {"añ", std::nullopt},
  };
  // Only a single visible character is a name. A multi-byte one such as ñ or € counts, while a
  // space, a tab, DEL, empty text and any two-character text give none.
  for (const auto& [text, name] : cases) {
    EXPECT_EQ(sdl_text_key(text), name) << text;
  }
}

}  // namespace
}  // namespace mv::platform
