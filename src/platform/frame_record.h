#pragma once
// What one frame paints, op by op: the device pixels each op may touch and a hash of the
// op, so that the next frame can be compared with it and painted again only where the
// two differ. Every op is recorded, none is painted; cached layers count by their key.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/canvas.h"

namespace mv::platform {

// Device pixels x0 .. x1 - 1 and y0 .. y1 - 1.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const PixelRect&) const = default;
};

struct FrameItem {
  PixelRect bounds;
  std::uint64_t hash = 0;
  // Painted whole or not at all: Cairo shapes glyphs and paths a little differently
  // under a clip that cuts through them. Copied images and boxes may be cut.
  bool whole = false;
  bool operator==(const FrameItem&) const = default;
};

class FrameRecorder final : public Canvas {
 public:
  // Where the text's glyphs may leave ink when painted at `origin` in a line box
  // `line_height` high, in logical pixels.
  using TextInk = std::function<Rect(std::string_view text, const Font& font, Point origin, float line_height)>;
  using TextWidth = std::function<float(std::string_view text, const Font& font)>;

  FrameRecorder(float scale, TextWidth width, TextInk ink);

  std::vector<FrameItem> take() { return std::move(items_); }

  void quad(const Quad& quad) override;
  void shadow(const Shadow& shadow) override;
  void push_clip(const Rect& rect, float radius) override;
  void pop_clip() override;
  void fill_boxes(std::span<const Box> boxes) override;
  void fill_path(std::span<const Point> points, const Fill& fill) override;
  void stroke_path(std::span<const Point> points, float width, const Fill& fill) override;
  float text_width(std::string_view text, const Font& font) override;
  void text(std::string_view text, Point origin, const Font& font, float line_height, Colour colour) override;
  void cached(std::uint32_t slot, std::uint64_t key, const Rect& bounds, const std::function<void(Canvas&)>& paint,
              bool replace) override;

 private:
  // Device pixels of a logical rectangle grown by `margin` device pixels on every side.
  PixelRect device(const Rect& r, int margin) const;
  void add(PixelRect bounds, std::uint64_t hash, bool whole = false);

  float scale_;
  TextWidth width_;
  TextInk ink_;
  std::vector<FrameItem> items_;
};

// Where frame `now` may differ from frame `before`, as a few rectangles within `surface`
// that do not overlap: the old and new bounds of every op that changed, grown to hold
// every op of `now` that must be painted whole and that they reach. The whole surface when
// the frames do not line up op for op; none when they are the same.
std::vector<PixelRect> frame_damage(const std::vector<FrameItem>& before, const std::vector<FrameItem>& now,
                                    PixelRect surface);

}  // namespace mv::platform
