#pragma once
// Colours that several parts of the panel share.

#include "panel/canvas.h"

namespace mv::panel {

inline constexpr Colour ACCENT_CYAN = rgb(0x3EE6FF);   // receive, display texts, menu, tone lamp
inline constexpr Colour ACCENT_AMBER = rgb(0xFFB547);  // frequency digits, current memory, scope window
inline constexpr Colour ACCENT_GREEN = rgb(0x39FF88);  // power, VOX and SCAN lamps, RX tag
inline constexpr Colour ACCENT_RED = rgb(0xFF4B3E);    // transmit level, power ring when off, TX tag
inline constexpr Colour ALERT_RED = rgb(0xFF5A4F);     // failed update, denial headline, hook warning
inline constexpr Colour LABEL_DIM = rgb(0x6C8794);     // secondary display texts

inline constexpr Colour BLACK = rgb(0x000000);
inline constexpr Colour WHITE = rgb(0xFFFFFF);

}  // namespace mv::panel
