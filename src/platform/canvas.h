#pragma once

// The few drawing operations the panel paints with. The panel code draws only through
// this interface, in logical pixels of its window; the Cairo adapter turns it into pixels
// at whatever device scale the window has.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace mv::platform {

// A rectangle in logical pixels: x, y, width, height.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// sRGB channels and alpha, each 0..1 (not premultiplied).
struct Colour {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Colour&) const = default;
};

// #RRGGBB with an alpha.
constexpr Colour rgb(std::uint32_t hex, float alpha = 1.0f) {
  return {static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
          static_cast<float>(hex & 0xFF) / 255.0f, alpha};
}

constexpr Colour with_alpha(Colour c, float alpha) { return {c.r, c.g, c.b, alpha}; }

// A solid colour, or a linear gradient of two stops (0 and 1) whose direction follows CSS:
// 180 degrees runs from the top edge down, 135 from the top-left corner to the bottom-right.
struct Fill {
  Colour from;
  Colour to;
  float angle_degrees = 180;
  bool gradient = false;

  static constexpr Fill solid(Colour c) { return {c, c, 180, false}; }
  static constexpr Fill linear(float angle_degrees, Colour from, Colour to) { return {from, to, angle_degrees, true}; }
};

// A rounded rectangle with an optional border of equal width on every side, drawn inside it.
struct Quad {
  Rect bounds;
  float radius = 0;
  Fill fill = Fill::solid({0, 0, 0, 0});
  float border_width = 0;
  Colour border{0, 0, 0, 0};
};

// A blurred rounded rectangle painted under a shape (outer) or inside its bounds (inset).
struct Shadow {
  Rect bounds;
  float radius = 0;
  Colour colour;
  float dx = 0, dy = 0;
  float blur = 0;
  bool inset = false;
};

struct Box {
  Rect rect;
  Colour colour;
};

enum class FontFamily : std::uint8_t {
  Mono,  // "Consolas": header, display, knob labels
  Sans,  // "Segoe UI": button and section labels, window-button glyphs
};

struct Font {
  FontFamily family = FontFamily::Mono;
  float size = 12;
  float weight = 700;
  bool operator==(const Font&) const = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void quad(const Quad& quad) = 0;
  virtual void shadow(const Shadow& shadow) = 0;

  // Clip rectangles, rounded by `radius` like a quad's corners, nest: each push intersects
  // with the clip in force.
  virtual void push_clip(const Rect& rect, float radius = 0) = 0;
  virtual void pop_clip() = 0;

  // Axis-aligned rectangles without corner radius, each in its own colour, painted in order
  // like a quad each (many small rectangles cost much less this way).
  virtual void fill_boxes(std::span<const Box> boxes) = 0;

  // One path through the points (move to the first, line to the others), closed or open.
  virtual void fill_path(std::span<const Point> points, const Fill& fill) = 0;
  virtual void stroke_path(std::span<const Point> points, float width, const Fill& fill) = 0;

  // One shaped line of text: its advance width, and painting it with the top-left corner of
  // its line box at origin.
  virtual float text_width(std::string_view text, const Font& font) = 0;
  virtual void text(std::string_view text, Point origin, const Font& font, float line_height, Colour colour) = 0;

  // A layer: paints what `paint` draws inside `bounds` and keeps the pixels in `slot`, so
  // that a later call with the same slot and key copies them instead of painting again.
  // Each slot keeps only its latest pixels; the key must stand for everything `paint`
  // draws. With `replace` the layer's pixels take the place of what lies under `bounds`
  // instead of being painted over it (a frame's opaque base). An adapter may also simply
  // call `paint`.
  virtual void cached(std::uint32_t slot, std::uint64_t key, const Rect& bounds,
                      const std::function<void(Canvas&)>& paint, bool replace = false) = 0;

  // One whole frame, painted over the last one. An adapter may look at what `paint` draws
  // first and paint only where that differs from the last frame: the pixels come out the
  // same either way. `paint` may therefore run more than once, or draw on another canvas.
  virtual void frame(const std::function<void(Canvas&)>& paint) { paint(*this); }
};

}  // namespace mv::platform
