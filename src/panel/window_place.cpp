/*
 * Picks the window's origin by testing the saved origin against each display, then falling back to
 * centring on the first display.
 */
#include "panel/window_place.h"

#include "panel/layout.h"

namespace mv::panel {

namespace {

bool contains(const platform::ScreenRect& d, float x, float y) {
  return d.x <= x && x < d.x + d.width && d.y <= y && y < d.y + d.height;
}

}  // namespace

std::pair<float, float> window_origin(const std::optional<std::pair<float, float>>& saved,
                                      std::span<const platform::ScreenRect> displays) {
  using layout::kWindowHeight;
  using layout::kWindowWidth;
  if (saved) {
    const auto [x, y] = *saved;
    for (const auto& display : displays) {
      // Only the window's centre must land on a display, so a saved window may hang partly off
      // screen.
      if (contains(display, x + kWindowWidth / 2, y + kWindowHeight / 2)) return {x, y};
    }
  }
  if (displays.empty()) return {0.0f, 0.0f};
  const auto& main = displays.front();
  return {main.x + (main.width - kWindowWidth) / 2, main.y + (main.height - kWindowHeight) / 2};
}

}  // namespace mv::panel
