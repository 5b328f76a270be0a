#pragma once

// The panel's fixed rectangles, in logical pixels of the 820 x 430 window. The hit test
// and the drawing both read them from here, so what is drawn is what is clicked.

#include <array>

#include "platform/canvas.h"

namespace mv::panel::layout {

using Rect = platform::Rect;

inline constexpr float kWindowWidth = 820;
inline constexpr float kWindowHeight = 430;

inline constexpr Rect kPanel{6, 6, 808, 418};
inline constexpr Rect kClose{780, 12, 24, 24};
inline constexpr Rect kMinimize{756, 12, 24, 24};
inline constexpr Rect kPower{679, 279, 42, 42};
inline constexpr Rect kUpdateBanner{548, 13, 196, 21};
inline constexpr Rect kSessionButton{180, 238, 240, 34};
inline constexpr Rect kDisplayZone{34, 76, 532, 70};
inline constexpr Rect kDialKnob{616, 66, 168, 168};
inline constexpr Rect kVolumeKnob{593, 271, 58, 58};
inline constexpr Rect kSquelchKnob{749, 271, 58, 58};
inline constexpr Rect kTransmit{24, 368, 136, 42};
inline constexpr Rect kMode{168, 368, 68, 42};
inline constexpr Rect kStep{490, 368, 64, 42};
inline constexpr Rect kTone{562, 368, 64, 42};
inline constexpr Rect kScan{634, 368, 64, 42};
inline constexpr Rect kMenuButton{706, 368, 88, 42};
inline constexpr std::array<Rect, 4> kMemory{{{246, 368, 54, 42}, {306, 368, 54, 42}, {366, 368, 54, 42},
                                              {426, 368, 54, 42}}};

// Menu rows: at most six visible, 22 pixels apart from the first at (34, 174).
inline constexpr float kMenuRowX = 34;
inline constexpr float kMenuRowTop = 174;
inline constexpr float kMenuRowWidth = 532;
inline constexpr float kMenuRowHeight = 22;
inline constexpr std::size_t kMenuVisibleRows = 6;

}  // namespace mv::panel::layout
