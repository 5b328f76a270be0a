#pragma once

// Where the radio window opens: at the saved origin when the window's centre there lies
// on a connected display, otherwise centred on the main display.

#include <optional>
#include <span>
#include <utility>

#include "platform/sdl_window.h"

namespace mv::panel {

// The window's origin in logical pixels. `displays` lists the connected displays, the
// main display first; with none the window opens at (0, 0).
std::pair<float, float> window_origin(const std::optional<std::pair<float, float>>& saved,
                                      std::span<const platform::ScreenRect> displays);

}  // namespace mv::panel
