#pragma once
// The panel's drawing operations: text, tags, section labels, push buttons with lamps,
// round knobs, strokes, polygon fills, colour mixing and the band-scope colour ramp. All
// geometry is in logical panel pixels; angles are radians clockwise from straight up.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "panel/canvas.h"

namespace mv::panel {

enum class Align : std::uint8_t { Left = 0, Centre = 1, Right = 2 };

// Every text is one line whose box is this many times its size high.
inline constexpr float kLineHeight = 1.2f;

// One line of text; (x, y) is the top-left of the line box for Left, the top centre for
// Centre and the top right for Right.
void draw_text(Canvas& canvas, std::string_view text, float x, float y, float size, Colour colour, FontFamily family,
               float weight, Align align);

// The width of the text shaped at weight 700.
float measure_text(Canvas& canvas, std::string_view text, float size, FontFamily family);

// a + (b - a) * t on red, green, blue and alpha, with t clamped to 0..1.
Colour mix_colour(Colour a, Colour b, float t);

// The band scope's colour ramp from dark (0) to white-hot (1); NaN gives the hottest colour.
Colour scope_colour(float level);

// A bordered text tag of the display, 14.85 high and `tag_width` wide.
void draw_tag(Canvas& canvas, float x, float y, std::string_view text, bool active, Colour on, Colour off);
constexpr float tag_width(float text_width) { return text_width + 7.7f; }

// An engraved label centred over a group of buttons, with a rule on either side.
void draw_section_label(Canvas& canvas, float left, float right, std::string_view text, Colour colour);

struct Lamp {
  enum class State : std::uint8_t { Off, Lit, None };
  Colour colour;
  State state = State::None;

  static constexpr Lamp none() { return {{}, State::None}; }
  static constexpr Lamp lit(Colour c) { return {c, State::Lit}; }
  static constexpr Lamp off(Colour c) { return {c, State::Off}; }
  static constexpr Lamp lit_if(bool on, Colour c) { return {c, on ? State::Lit : State::Off}; }
};

void draw_button(Canvas& canvas, const Rect& rect, std::string_view text, bool pressed, Lamp lamp, float text_size);

struct KnobStyle {
  Colour body_top{};
  Colour body_bottom{};
  Colour tick_colour{};
  Colour cap_top{};
  Colour cap_bottom{};
  Colour marker_colour{};
  unsigned tick_count = 0;
  float cap_ratio = 0.8f;   // cap radius over knob radius
  bool dot_marker = false;  // a glowing dot instead of a pointer line
  bool dimple = false;      // a finger dimple on the cap
};

void draw_knob(Canvas& canvas, float cx, float cy, float radius, float angle, const KnobStyle& style);

void stroke_line(Canvas& canvas, float x1, float y1, float x2, float y2, float width, Colour colour);
void stroke_polyline(Canvas& canvas, std::span<const Point> points, float width, Colour colour);
void fill_hexagon(Canvas& canvas, const std::array<Point, 6>& points, Colour colour);

// The point at `angle` (clockwise from straight up) and distance `radius` from the centre.
Point point_at(float cx, float cy, float radius, float angle);

// Pieces of the knob that tests and the panel both need.
float knob_tick_width(float radius);
float knob_marker_width(float radius);
unsigned knob_rim_segments(float radius);

}  // namespace mv::panel
