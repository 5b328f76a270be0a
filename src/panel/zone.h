#pragma once

// What a rectangle of the panel stands for. The rectangles themselves live with the
// panel layout, shared by the hit test and the drawing.

#include <cstddef>
#include <cstdint>

#include "panel/knob.h"

namespace mv::panel {

struct Zone {
  enum class Kind : std::uint8_t {
    Panel = 0,
    Close = 1,
    Minimize = 2,
    Power = 3,
    Transmit = 4,
    Mode = 5,
    Memory = 6,
    Scan = 7,
    Step = 8,
    Tone = 9,
    Menu = 10,
    Knob = 11,
    Display = 12,
    SessionButton = 13,
    MenuRow = 14,
    UpdateBanner = 15,
  };
  Kind kind = Kind::Panel;
  panel::Knob knob = panel::Knob::Dial;  // Knob zones only
  std::size_t index = 0;                 // Memory: slot 0..3; MenuRow: item position
  bool operator==(const Zone&) const = default;
};

// A rectangle in panel pixels and what it stands for. A point is inside when
// x <= px < x + width and y <= py < y + height.
struct HitZone {
  float x = 0, y = 0, width = 0, height = 0;
  Zone zone;
  bool contains(float px, float py) const { return x <= px && px < x + width && y <= py && py < y + height; }
};

}  // namespace mv::panel
