/*
 * Draws the panel's controls by turning each into Canvas primitives: rounded quads, blurred
 * shadows, text runs and stroked or filled paths. Text placement always goes through draw_text and
 * measure_text, so widths and line boxes agree wherever they are used. Knobs and buttons are built
 * in layers painted back to front, so each later quad covers the earlier ones. Angles for knob
 * parts come from point_at, where 0 is straight up and angles grow clockwise. scope_colour and
 * mix_colour are plain colour maths and do not touch the canvas.
 */
#include "panel/drawing.h"

#include <algorithm>
#include <cmath>

#include "panel/palette.h"

namespace mv::panel {
namespace {

// One full turn in radians; knob ticks are spread evenly over it.
constexpr float kTau = 6.2831855f;

// Bounding box of a circle, for use as a quad whose corner radius equals r, which draws a disc.
Rect circle(float cx, float cy, float r) { return {cx - r, cy - r, 2 * r, 2 * r}; }

}  // namespace

void draw_text(Canvas& canvas, std::string_view text, float x, float y, float size, Colour colour, FontFamily family,
               float weight, Align align) {
  const Font font{family, size, weight};
  // Left needs no width, so shaping the text is skipped. Right shifts left by the whole width and
  // Centre by half of it: a 40-wide text centred at x = 100 starts at 80.
  if (align != Align::Left) {
    const float width = canvas.text_width(text, font);
    x -= align == Align::Centre ? width / 2 : width;
  }
  // The line box is kLineHeight times the size high, so text at size 10 occupies 12 units below y.
  canvas.text(text, {x, y}, font, kLineHeight * size, colour);
}

float measure_text(Canvas& canvas, std::string_view text, float size, FontFamily family) {
  // Always measures at weight 700, so callers that draw at another weight get an approximate
  // width.
  return canvas.text_width(text, {family, size, 700});
}

Colour mix_colour(Colour a, Colour b, float t) {
  // Written as a negated test so that a NaN t also becomes 0.
  if (!(t >= 0)) t = 0;
  if (t > 1) t = 1;
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Colour scope_colour(float level) {
  struct Stop {
    float at;
    Colour colour;
  };
  static constexpr std::array<Stop, 6> kStops = {{{0.0f, rgb(0x05080F)},
                                                   {0.12f, rgb(0x0B1F3D)},
                                                   {0.35f, rgb(0x0F6A8F)},
                                                   {0.60f, rgb(0x2FD3C2)},
                                                   {0.82f, rgb(0xFFC247)},
                                                   {1.0f, rgb(0xFFF7E0)}}};
  // Checked before the clamp, because clamping NaN would not give a defined stop.
  if (std::isnan(level)) return kStops.back().colour;
  const float v = std::clamp(level, 0.0f, 1.0f);
  // Finds the first stop at or above v and interpolates from the stop before it. For example, 0.5
  // lies between 0.35 and 0.60, so t = 0.15 / 0.25 = 0.6. A level of 0 matches the second stop
  // with t = 0, which gives the first colour.
  for (std::size_t i = 1; i < kStops.size(); ++i) {
    if (v <= kStops[i].at) {
      const Stop& lo = kStops[i - 1];
      const Stop& hi = kStops[i];
      return mix_colour(lo.colour, hi.colour, (v - lo.at) / (hi.at - lo.at));
    }
  }
  return kStops.back().colour;
}

void draw_tag(Canvas& canvas, float x, float y, std::string_view text, bool active, Colour on, Colour off) {
  // Measured at the same size, family and weight 700 that are used to draw the label below, so the
  // border fits the text.
  const float w = measure_text(canvas, text, 11, FontFamily::Mono);
  const float bw = tag_width(w);
  const Colour c = active ? on : off;
  canvas.quad({.bounds = {x, y, bw, 14.85f}, .radius = 2, .border_width = 1, .border = c});
  if (active) {
    // The glow sits behind the text and is inset 1.65 from each end of the text, with a width of
    // at least 1. Its strength follows the colour's own alpha.
    canvas.shadow({.bounds = {x + bw / 2 - w / 2 + 1.65f, y + 4.4f, std::max(w - 3.3f, 1.0f), 6.05f},
                   .radius = 2.75f,
                   .colour = with_alpha(c, 0.21f * c.a),
                   .blur = 5.5f});
  }
  draw_text(canvas, text, x + bw / 2, y + 0.55f, 11, c, FontFamily::Mono, 700, Align::Centre);
}

void draw_section_label(Canvas& canvas, float left, float right, std::string_view text, Colour colour) {
  const float w = measure_text(canvas, text, 8.5f, FontFamily::Sans);
  const float c = (left + right) / 2;
  // Half the gap left for the label: half the text width plus 5 on each side.
  const float g = (w + 10) / 2;
  const Fill fill = Fill::solid(colour);
  // Each side rule is drawn only if there is room left beside the gap, so a narrow group shows
  // only the end ticks.
  if (left < c - g) canvas.quad({.bounds = {left, 358, c - g - left, 1}, .fill = fill});
  if (right > c + g) canvas.quad({.bounds = {c + g, 358, right - (c + g), 1}, .fill = fill});
  // Short ticks 4 high hang down at both ends of the span. The rules sit at the fixed height 358,
  // just below the label line drawn at 353.
  canvas.quad({.bounds = {left, 358, 1, 4}, .fill = fill});
  canvas.quad({.bounds = {right - 1, 358, 1, 4}, .fill = fill});
  draw_text(canvas, text, c, 353, 8.5f, colour, FontFamily::Sans, 700, Align::Centre);
}

void draw_button(Canvas& canvas, const Rect& r, std::string_view text, bool pressed, Lamp lamp, float text_size) {
  // A dark frame 2 beyond every edge, with a faint light line just below it.
  canvas.quad({.bounds = {r.x - 2, r.y - 2, r.width + 4, r.height + 4}, .radius = 5, .fill = Fill::solid(rgb(0x07080A))});
  canvas.quad({.bounds = {r.x - 2, r.y + r.height + 1, r.width + 4, 1}, .fill = Fill::solid(with_alpha(WHITE, 0.05f))});
  // The face is 1.5 shorter than the rect, so that the face plus its 1.5 offset, in either state,
  // stays inside the rect.
  const float face_h = r.height - 1.5f;
  float face_top;
  Fill face;
  float highlight;
  // Raised: a dark slab 1.5 lower shows under the face as its edge. Pressed: the face itself drops
  // by that 1.5 and no slab is drawn.
  if (!pressed) {
    face_top = r.y;
    canvas.quad({.bounds = {r.x, r.y + 1.5f, r.width, face_h}, .radius = 4, .fill = Fill::solid(rgb(0x0B0C0E))});
    face = Fill::linear(180, rgb(0x25292E), rgb(0x1C1F23));
    highlight = 0.07f;
  } else {
    face_top = r.y + 1.5f;
    face = Fill::linear(180, rgb(0x1B1E22), rgb(0x15181A));
    highlight = 0.03f;
  }
  const Rect face_rect{r.x, face_top, r.width, face_h};
  canvas.quad({.bounds = face_rect, .radius = 4, .fill = face});
  canvas.quad({.bounds = face_rect, .radius = 4, .border_width = 1, .border = rgb(0x0D0E10)});
  canvas.quad({.bounds = {r.x + 3, face_top + 1, r.width - 6, 1}, .fill = Fill::solid(with_alpha(WHITE, highlight))});
  if (lamp.state != Lamp::State::None) {
    // An 18 by 3 lamp bar, centred 7 below the face top, so it moves down with a pressed face.
    const Rect bar{r.x + r.width / 2 - 9, face_top + 7, 18, 3};
    if (lamp.state == Lamp::State::Lit) {
      canvas.shadow({.bounds = bar, .radius = 1.5f, .colour = with_alpha(lamp.colour, 0.8f * lamp.colour.a), .blur = 6});
      canvas.quad({.bounds = bar, .radius = 1.5f, .fill = Fill::solid(lamp.colour)});
      canvas.quad({.bounds = {bar.x + 2, bar.y, 14, 1}, .radius = 0.5f, .fill = Fill::solid(with_alpha(WHITE, 0.45f))});
    } else {
      canvas.quad({.bounds = bar, .radius = 1.5f, .fill = Fill::solid(rgb(0x2B3035))});
    }
  }
  // 0.6 times the size is half the line box, so the line box is centred on the face and then moved
  // 4 down. The text is dimmer while pressed.
  draw_text(canvas, text, r.x + r.width / 2, face_top + face_h / 2 - 0.6f * text_size + 4, text_size,
            pressed ? rgb(0x8F99A4) : rgb(0xB4BDC7), FontFamily::Sans, 600, Align::Centre);
}

Point point_at(float cx, float cy, float radius, float angle) {
  // Y grows downward, so angle 0 gives (cx, cy - radius) and π/2 gives (cx + radius, cy).
  return {cx + radius * std::sin(angle), cy - radius * std::cos(angle)};
}

// 4.5% of the radius, kept between 0.8 and 2.2. For example, R = 20 gives 0.9.
float knob_tick_width(float radius) { return std::min(2.2f, std::max(0.8f, 0.045f * radius)); }
float knob_marker_width(float radius) { return std::clamp(0.09f * radius, 1.5f, 3.5f); }
unsigned knob_rim_segments(float radius) {
  // The rim arc's length (its 126-degree span times the rim radius), in pieces about 4 long, kept
  // between 4 and 96. R = 20 gives ceil(2.199 × 19.2 / 4) = 11.
  return static_cast<unsigned>(std::clamp(std::ceil(2.1991153f * (radius - 0.8f) / 4), 4.0f, 96.0f));
}

void draw_knob(Canvas& canvas, float cx, float cy, float R, float angle, const KnobStyle& s) {
  // The drop shadow is moved down by 0.18R and blurred by 0.35R, so it scales with the knob.
  canvas.shadow({.bounds = circle(cx, cy, R), .radius = R, .colour = with_alpha(BLACK, 0.55f), .dy = 0.18f * R,
                 .blur = 0.35f * R});
  canvas.quad({.bounds = circle(cx, cy, R + 1.5f), .radius = R + 1.5f, .fill = Fill::solid(with_alpha(BLACK, 0.6f))});
  canvas.quad({.bounds = circle(cx, cy, R), .radius = R, .fill = Fill::linear(180, s.body_top, s.body_bottom)});

  const float tick_width = knob_tick_width(R);
  // The ticks turn with the knob's angle. With tick_count 0 the loop does not run, so nothing is
  // divided by zero.
  for (unsigned i = 0; i < s.tick_count; ++i) {
    const float phi = static_cast<float>(i) * kTau / static_cast<float>(s.tick_count) + angle;
    const Point a = point_at(cx, cy, 0.84f * R, phi);
    const Point b = point_at(cx, cy, 0.98f * R, phi);
    stroke_line(canvas, a.x, a.y, b.x, b.y, tick_width, s.tick_colour);
  }

  // Rim light along the upper arc, from 207 to 333 degrees measured from the x axis.
  const unsigned n = knob_rim_segments(R);
  // 97 points holds n + 1 points, since knob_rim_segments never returns more than 96. Here cos and
  // sin are used directly, so angles run from the x axis, and the upper arc falls where sin is
  // negative.
  std::array<Point, 97> rim;
  const float rim_radius = R - 0.8f;
  for (unsigned i = 0; i <= n; ++i) {
    const float a = 3.6128316f + (5.8119469f - 3.6128316f) * static_cast<float>(i) / static_cast<float>(n);
    rim[i] = {cx + rim_radius * std::cos(a), cy + rim_radius * std::sin(a)};
  }
  stroke_polyline(canvas, std::span(rim.data(), n + 1), 1.2f, with_alpha(WHITE, 0.18f));

  // The cap radius is cap_ratio times R. Its dark ring, 1 wider, is drawn first so the cap sits
  // inside it.
  const float P = s.cap_ratio * R;
  canvas.quad({.bounds = circle(cx, cy, P + 1), .radius = P + 1, .fill = Fill::solid(with_alpha(BLACK, 0.35f))});
  canvas.quad({.bounds = circle(cx, cy, P), .radius = P, .fill = Fill::linear(180, s.cap_top, s.cap_bottom)});
  if (s.dimple) {
    // The dimple sits on the pointer's direction, halfway out on the cap, and its lower colour is
    // darkened 30% toward black.
    const Point d = point_at(cx, cy, 0.55f * P, angle);
    const float r = 0.22f * P;
    canvas.quad({.bounds = circle(d.x, d.y, r),
                 .radius = r,
                 .fill = Fill::linear(180, s.cap_top, mix_colour(s.cap_bottom, BLACK, 0.3f))});
  }

  if (s.dot_marker) {
    const Point m = point_at(cx, cy, 0.9f * R, angle);
    const float h = 0.06f * R;
    canvas.shadow({.bounds = circle(m.x, m.y, h),
                   .radius = h,
                   .colour = with_alpha(s.marker_colour, 0.9f * s.marker_colour.a),
                   .blur = 0.18f * R});
    // The dot marker is never smaller than 1.8, even on small knobs.
    const float r = std::max(0.055f * R, 1.8f);
    canvas.quad({.bounds = circle(m.x, m.y, r), .radius = r, .fill = Fill::solid(s.marker_colour)});
  } else {
    // The pointer line starts on the cap and reaches out to 0.92R, past the cap onto the body.
    const Point a = point_at(cx, cy, 0.25f * P, angle);
    const Point b = point_at(cx, cy, 0.92f * R, angle);
    stroke_line(canvas, a.x, a.y, b.x, b.y, knob_marker_width(R), s.marker_colour);
  }
}

void stroke_line(Canvas& canvas, float x1, float y1, float x2, float y2, float width, Colour colour) {
  const std::array<Point, 2> points{{{x1, y1}, {x2, y2}}};
  canvas.stroke_path(points, width, Fill::solid(colour));
}

void stroke_polyline(Canvas& canvas, std::span<const Point> points, float width, Colour colour) {
  canvas.stroke_path(points, width, Fill::solid(colour));
}

void fill_hexagon(Canvas& canvas, const std::array<Point, 6>& points, Colour colour) {
  canvas.fill_path(points, Fill::solid(colour));
}

}  // namespace mv::panel
