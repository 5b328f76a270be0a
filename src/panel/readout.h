#pragma once
// The frequency readout: ten slanted seven-segment digit cells with decimal points and
// the unit beside them, showing the listened frequency or the frequency being typed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/canvas.h"

namespace mv::panel {

inline constexpr std::size_t kReadoutCells = 10;
inline constexpr Colour kReadoutGhost = rgb(0x16120A);
inline constexpr Colour kReadoutTransmit = rgb(0xFF7A5C);

// Segment bits: a top, b upper right, c lower right, d bottom, e lower left, f upper left,
// g middle.
enum Segment : std::uint8_t { SEG_A = 1, SEG_B = 2, SEG_C = 4, SEG_D = 8, SEG_E = 16, SEG_F = 32, SEG_G = 64 };

// The segments lit for a character; characters without a shape (and " ") light none.
std::uint8_t segment_mask(char32_t c);

// "146.520.000" for 146,520,000 Hz; with a typed entry the entry and a blinking cursor
// ("_" for the first half of every half second of t, else " ").
std::string readout_text(std::uint64_t hz, const std::optional<std::string>& entry, float t);

struct ReadoutCell {
  char32_t character = U' ';
  bool point = false;  // the text has a "." right after this cell's character
};

// One cell per character except ".", padded with blank cells in front to ten.
std::vector<ReadoutCell> readout_cells(std::string_view text);

// x of cell k's origin.
constexpr float readout_cell_x(std::size_t k) { return 42.0f + 44.0f * static_cast<float>(k); }

// The seven slanted hexagons (a .. g) of the cell with origin x0.
std::array<std::array<Point, 6>, 7> segment_hexagons(float x0);

// The lit colour: cyan while typing, coral while transmitting, else amber.
Colour readout_colour(bool typing, bool transmitting);

void paint_readout(Canvas& canvas, std::string_view text, Colour lit, bool typing);

}  // namespace mv::panel
