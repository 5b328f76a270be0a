#pragma once
// The panel's cached layers: where each keeps its pixels (its slot) and the key of what it
// shows, a 64-bit FNV-1a hash over everything it draws.

#include <bit>
#include <cstdint>
#include <string_view>

#include "panel/canvas.h"

namespace mv::panel {

enum LayerSlot : std::uint32_t {
  kControlsLayer = 1,  // the case and every control: copied in whole on each frame
  kBaseLayer,          // case, header, empty display window, section labels
  kSheenLayer,
  kLedRingLayer,
  kDialLayer,
  kVolumeLayer,
  kSquelchLayer,
  kPowerLayer,
  kMinimizeLayer,
  kCloseLayer,
  kStatusLayer,   // status row and readout
  kReadoutLayer,
  kScopeLayer,    // trace and waterfall
  kFooterLayer,   // memory strip, bottom line, link indicator
  kMainAreaLayer, // session screen or menu page
  kButtonLayers,  // one per push button from here on
};

class LayerKey {
 public:
  explicit constexpr LayerKey(std::uint64_t kind) { add(kind); }

  constexpr LayerKey& add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  LayerKey& add(float v) { return add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
  LayerKey& add(bool v) { return add(static_cast<std::uint64_t>(v)); }
  LayerKey& add(std::string_view text) {
    add(static_cast<std::uint64_t>(text.size()));
    for (char c : text) byte(static_cast<std::uint8_t>(c));
    return *this;
  }

  constexpr std::uint64_t value() const { return hash_; }

 private:
  constexpr void byte(std::uint8_t b) { hash_ = (hash_ ^ b) * 0x100000001B3ull; }
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// A canvas that paints nothing and only hashes what it is asked to paint, measuring text
// through the real canvas: the key of a layer whose content is easier to paint than to
// describe.
class KeyCanvas final : public Canvas {
 public:
  KeyCanvas(Canvas& measure, std::uint64_t kind) : measure_(measure), key_(kind) {}
  std::uint64_t value() const { return key_.value(); }

  void quad(const Quad& q) override {
    rect(q.bounds).add(q.radius);
    fill(q.fill).add(q.border_width);
    colour(q.border);
  }
  void shadow(const Shadow& s) override {
    rect(s.bounds).add(s.radius).add(s.dx).add(s.dy).add(s.blur).add(s.inset);
    colour(s.colour);
  }
  void fill_boxes(std::span<const Box> boxes) override {
    for (const Box& b : boxes) colour(rect(b.rect), b.colour);
  }
  void push_clip(const Rect& r, float radius) override { rect(r).add(radius).add(std::uint64_t{1}); }
  void pop_clip() override { key_.add(std::uint64_t{2}); }
  void fill_path(std::span<const Point> points, const Fill& f) override {
    path(points);
    fill(f);
  }
  void stroke_path(std::span<const Point> points, float width, const Fill& f) override {
    path(points).add(width);
    fill(f);
  }
  float text_width(std::string_view text, const Font& font) override { return measure_.text_width(text, font); }
  void text(std::string_view text, Point origin, const Font& font, float line_height, Colour c) override {
    key_.add(text).add(origin.x).add(origin.y).add(static_cast<std::uint64_t>(font.family)).add(font.size);
    key_.add(font.weight).add(line_height);
    colour(c);
  }
  // A nested layer's key stands for what it paints.
  void cached(std::uint32_t slot, std::uint64_t key, const Rect& bounds, const std::function<void(Canvas&)>&,
              bool replace) override {
    rect(bounds).add(static_cast<std::uint64_t>(slot)).add(key).add(replace);
  }

 private:
  LayerKey& rect(const Rect& r) { return key_.add(r.x).add(r.y).add(r.width).add(r.height); }
  LayerKey& colour(Colour c) { return key_.add(c.r).add(c.g).add(c.b).add(c.a); }
  LayerKey& colour(LayerKey&, Colour c) { return colour(c); }
  LayerKey& fill(const Fill& f) {
    colour(f.from);
    colour(f.to);
    return key_.add(f.angle_degrees).add(f.gradient);
  }
  LayerKey& path(std::span<const Point> points) {
    key_.add(static_cast<std::uint64_t>(points.size()));
    for (const Point& p : points) key_.add(p.x).add(p.y);
    return key_;
  }

  Canvas& measure_;
  LayerKey key_;
};

// Paints `paint` as the layer in `slot`, keyed by what it paints.
inline void paint_layer(Canvas& canvas, std::uint32_t slot, const Rect& bounds,
                        const std::function<void(Canvas&)>& paint) {
  KeyCanvas key(canvas, slot);
  paint(key);
  canvas.cached(slot, key.value(), bounds, paint);
}

}  // namespace mv::panel
