#pragma once

// The drawing interface under the panel's own names; the panel paints only through it.

#include "panel/layout.h"
#include "platform/canvas.h"

namespace mv::panel {

using layout::Rect;
using platform::Box;
using platform::Canvas;
using platform::Colour;
using platform::Fill;
using platform::Font;
using platform::FontFamily;
using platform::Point;
using platform::Quad;
using platform::rgb;
using platform::Shadow;
using platform::with_alpha;

}  // namespace mv::panel
