/*
 * Turns a frequency or a typed entry into ten slanted seven-segment cells and paints them.
 * readout_text makes the text, readout_cells decodes it as UTF-8 and folds each "." into the cell
 * before it, segment_mask picks each character's lit segments, and segment_hexagons gives their
 * outlines at the origin from readout_cell_x; paint_readout runs them in that order.
 */
#include "panel/readout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "panel/drawing.h"
#include "panel/palette.h"

namespace mv::panel {
namespace {

// Geometry is relative to a cell origin x0: kLeft, kRight, kTop, kMiddle and kBottom are segment
// centre lines, the outer ones kHalf inside a box from 0 to 34 across and 80 to 138 down.
constexpr float kHalf = 2.89f;     // half a segment's thickness
constexpr float kJoint = 0.8092f;  // gap between neighbouring segments
constexpr float kLeft = 2.89f, kRight = 31.11f;
constexpr float kTop = 82.89f, kMiddle = 109.0f, kBottom = 135.11f;
// Shift to the right per unit of height above kBase: a point at kTop moves 0.06 × (138 − 82.89) ≈
// 3.31, one at kBase not at all, which slants every glyph.
constexpr float kSlant = 0.06f;
constexpr float kBase = 138.0f;

// Decodes one UTF-8 sequence at text[i], advancing i; a bad sequence reads as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  // Continuation bytes after the lead byte: 0xxxxxxx none, 110xxxxx one, 1110xxxx two, 11110xxx
  // three; a stray continuation byte or any other lead byte gives -1.
  const int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
  if (extra == 0) return text[i++];
  // Bad lead bytes, truncated sequences and, below, non-continuation bytes all consume only the
  // lead byte, so decoding resumes right after it.
  if (extra < 0 || i + extra >= text.size()) {
    ++i;
    return U'\uFFFD';
  }
  char32_t c = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  return c;
}

Point slanted(float x0, float u, float y) { return {x0 + u + kSlant * (kBase - y), y}; }

// Clockwise from the left tip; the tips sit kJoint inside kLeft and kRight, so neighbouring
// segments leave a gap.
std::array<Point, 6> horizontal(float x0, float y) {
  const float l = kLeft + kJoint, r = kRight - kJoint;
  return {slanted(x0, l, y),         slanted(x0, l + kHalf, y - kHalf), slanted(x0, r - kHalf, y - kHalf),
          slanted(x0, r, y),         slanted(x0, r - kHalf, y + kHalf), slanted(x0, l + kHalf, y + kHalf)};
}

std::array<Point, 6> vertical(float x0, float u, float y1, float y2) {
  const float t = y1 + kJoint, b = y2 - kJoint;
  return {slanted(x0, u, t),         slanted(x0, u + kHalf, t + kHalf), slanted(x0, u + kHalf, b - kHalf),
          slanted(x0, u, b),         slanted(x0, u - kHalf, b - kHalf), slanted(x0, u - kHalf, t + kHalf)};
}

Rect bounds_of(const std::array<Point, 6>& points) {
  float x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
  for (const Point& p : points) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// Anything unlisted, including blanks, padding cells and U+FFFD, lights nothing and so shows only
// ghost segments.
std::uint8_t segment_mask(char32_t c) {
  switch (c) {
    case U'0': case U'D': case U'O': return 0x3f;
    case U'1': case U'I': return 0x06;
    case U'2': case U'Z': return 0x5b;
    case U'3': return 0x4f;
    case U'4': return 0x66;
    case U'5': case U'S': case U's': return 0x6d;
    case U'6': return 0x7d;
    case U'7': return 0x07;
    case U'8': case U'B': return 0x7f;
    case U'9': case U'g': return 0x6f;
    case U'A': case U'a': return 0x77;
    case U'-': return 0x40;
    case U'_': return 0x08;
    case U'b': return 0x7c;
    case U'c': return 0x58;
    case U'd': return 0x5e;
    case U'o': return 0x5c;
    case U'C': return 0x39;
    case U'E': case U'e': return 0x79;
    case U'F': case U'f': return 0x71;
    case U'G': return 0x3d;
    case U'H': case U'X': return 0x76;
    case U'J': case U'j': return 0x1e;
    case U'L': case U'l': return 0x38;
    case U'M': case U'N': case U'm': case U'n': return 0x54;
    case U'P': case U'p': return 0x73;
    case U'Q': case U'q': return 0x67;
    case U'R': case U'r': return 0x50;
    case U'T': case U't': return 0x78;
    case U'U': case U'V': case U'W': return 0x3e;
    case U'u': case U'v': case U'w': return 0x1c;
    case U'Y': case U'y': return 0x6e;
    case U'h': return 0x74;
    default: return 0x00;
  }
}

std::string readout_text(std::uint64_t hz, const std::optional<std::string>& entry, float t) {
  if (entry) {
    // Fraction of 2t: for t = 1.1 it is 0.2 and the cursor shows; for t = 1.3 it is 0.6 and a
    // space shows.
    const float half = 2 * t - std::floor(2 * t);
    return *entry + (half < 0.5f ? "_" : " ");
  }
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu.%03llu", static_cast<unsigned long long>(hz / 1000000),
                static_cast<unsigned long long>((hz / 1000) % 1000), static_cast<unsigned long long>(hz % 1000));
  return text;
}

std::vector<ReadoutCell> readout_cells(std::string_view text) {
  std::vector<ReadoutCell> cells;
  bool after_cell = false;  // only a "." right after a cell's character lights its point
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (c != U'.') {
      cells.push_back({c, false});
      after_cell = true;
    } else {
      // A leading or repeated "." is dropped; after_cell also keeps back() off an empty vector.
      if (after_cell) cells.back().point = true;
      after_cell = false;
    }
  }
  // "146.520.000" gives nine cells, so one blank goes in front; text of more than ten cells is not
  // cut.
  if (cells.size() < kReadoutCells) cells.insert(cells.begin(), kReadoutCells - cells.size(), ReadoutCell{});
  return cells;
}

// Index s matches bit 1 << s of the mask, in the header's a..g order.
std::array<std::array<Point, 6>, 7> segment_hexagons(float x0) {
  return {horizontal(x0, kTop),
          vertical(x0, kRight, kTop, kMiddle),
          vertical(x0, kRight, kMiddle, kBottom),
          horizontal(x0, kBottom),
          vertical(x0, kLeft, kMiddle, kBottom),
          vertical(x0, kLeft, kTop, kMiddle),
          horizontal(x0, kMiddle)};
}

Colour readout_colour(bool typing, bool transmitting) {
  return typing ? ACCENT_CYAN : transmitting ? kReadoutTransmit : ACCENT_AMBER;
}

void paint_readout(Canvas& canvas, std::string_view text, Colour lit, bool typing) {
  const std::vector<ReadoutCell> cells = readout_cells(text);
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const float x0 = readout_cell_x(k);
    const auto hexagons = segment_hexagons(x0);
    const std::uint8_t mask = segment_mask(cells[k].character);
    for (std::size_t s = 0; s < 7; ++s) {
      // Unlit segments go first, in the ghost colour, so the full figure always shows.
      if ((mask & (1u << s)) == 0) fill_hexagon(canvas, hexagons[s], kReadoutGhost);
    }
    for (std::size_t s = 0; s < 7; ++s) {
      if ((mask & (1u << s)) == 0) continue;
      // The glow is drawn before the fill so it lies under the segment; its alpha follows lit.a,
      // so a faded colour fades its glow too.
      canvas.shadow({.bounds = bounds_of(hexagons[s]), .radius = 2.89f, .colour = with_alpha(lit, 0.24f * lit.a),
                     .blur = 6.936f});
      fill_hexagon(canvas, hexagons[s], lit);
    }
    const Rect point{x0 + 34.92f, 131.2f, 6.8f, 6.8f};
    if (cells[k].point) {
      canvas.shadow({.bounds = point, .radius = 3.4f, .colour = with_alpha(lit, 0.4f * lit.a), .blur = 10.2f});
      canvas.quad({.bounds = point, .radius = 3.4f, .fill = Fill::solid(lit)});
    } else {
      canvas.quad({.bounds = point, .radius = 3.4f, .fill = Fill::solid(kReadoutGhost)});
    }
  }
  // Cell 9 starts at 42 + 44 × 9 = 438 and its point ends near 480, just left of the label at 486.
  draw_text(canvas, typing ? "MHz \u23CE" : "MHz", 486, 120, 14, typing ? ACCENT_CYAN : LABEL_DIM, FontFamily::Mono, 700,
            Align::Left);
}

}  // namespace mv::panel
