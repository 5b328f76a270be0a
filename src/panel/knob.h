#pragma once

// The panel's rotary controls and how far each turns for one detent.

#include <array>
#include <cstdint>

namespace mv::panel {

enum class Knob : std::uint8_t { Dial = 0, MhzDial = 1, Volume = 2, Squelch = 3, StepKnob = 4 };

// Radians per detent, indexed by Knob; 0 turns continuously.
inline constexpr std::array<float, 5> KNOB_DETENTS = {0.17453292f, 0.31415927f, 0.0f, 0.47123888f, 0.47123888f};

inline constexpr float knob_detent(Knob knob) { return KNOB_DETENTS[static_cast<std::size_t>(knob)]; }

}  // namespace mv::panel
