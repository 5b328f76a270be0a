/*
 * Every Canvas call is appended to ops as one Op, in call order, so a test can replay what a paint
 * function did and filter it by type with all<T>(). fill_boxes expands into one solid Quad per
 * box, clips become push and pop ClipOps, and cached runs its paint callback at once, so cached
 * drawing records like direct drawing. text_width counts UTF-8 code points, not bytes: "MHz" at
 * size 10 is 3 × 0.55 × 10 = 16.5.
 */
#pragma once
// A canvas that records what is painted, with a fixed text width per character, so that
// drawing geometry can be checked without a font or a pixel.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "panel/canvas.h"

namespace mv::panel::testing {

struct TextOp {
  std::string text;
  Point origin;
  Font font;
  float line_height;
  Colour colour;
};
// stroke tells a stroke_path call from a fill_path call; fills record width 0.
struct PathOp {
  std::vector<Point> points;
  bool stroke;
  float width;
  Fill fill;
};
// A pop records push false and an empty rect.
struct ClipOp {
  bool push;
  Rect rect;
  float radius = 0;
};
using Op = std::variant<Quad, Shadow, TextOp, PathOp, ClipOp>;

class RecordingCanvas final : public Canvas {
 public:
  // Every code point is this many times the font size wide.
  float em_per_char = 0.55f;
  std::vector<Op> ops;

  void quad(const Quad& q) override { ops.emplace_back(q); }
  void shadow(const Shadow& s) override { ops.emplace_back(s); }
  void fill_boxes(std::span<const Box> boxes) override {
    for (const Box& b : boxes) ops.emplace_back(Quad{.bounds = b.rect, .fill = Fill::solid(b.colour)});
  }
  void push_clip(const Rect& r, float radius) override { ops.emplace_back(ClipOp{true, r, radius}); }
  void pop_clip() override { ops.emplace_back(ClipOp{false, {}}); }
  void fill_path(std::span<const Point> p, const Fill& f) override {
    ops.emplace_back(PathOp{{p.begin(), p.end()}, false, 0, f});
  }
  void stroke_path(std::span<const Point> p, float w, const Fill& f) override {
    ops.emplace_back(PathOp{{p.begin(), p.end()}, true, w, f});
  }
  float text_width(std::string_view text, const Font& font) override {
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted, so "é" counts as
    // one.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return static_cast<float>(n) * em_per_char * font.size;
  }
  void text(std::string_view text, Point origin, const Font& font, float line_height, Colour colour) override {
    ops.emplace_back(TextOp{std::string(text), origin, font, line_height, colour});
  }
  // The cache key, id and flag are ignored: nothing is cached, the content is painted every time.
  void cached(std::uint32_t, std::uint64_t, const Rect&, const std::function<void(Canvas&)>& paint, bool) override {
    paint(*this);
  }

  // Returns copies of the ops holding type T, in recorded order.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const Op& op : ops)
      if (const T* t = std::get_if<T>(&op)) out.push_back(*t);
    return out;
  }
};

}  // namespace mv::panel::testing
