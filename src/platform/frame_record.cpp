/*
 * Implements Canvas by recording rather than painting. Each painting call becomes one FrameItem
 * holding the device pixels it may touch, a hash of its kind and arguments, and whether it must be
 * repainted whole. frame_damage compares two recorded lists index by index, so even an empty path
 * or a pop_clip adds an item to keep later ops aligned. Damage is the old and new bounds of each
 * changed item, merged until none overlap and grown over whole items it partly cuts.
 */
#include "platform/frame_record.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace mv::platform {
namespace {

// Antialiased edges reach into the next pixel; hinting moves glyphs by part of one.
constexpr int kEdge = 1;
constexpr int kGlyphSlack = 2;
// Past this many damage rectangles, frame_damage returns their one bounding rectangle.
constexpr std::size_t kMostRectangles = 16;

// Folds values one at a time into a 64-bit state seeded with the op's kind, so two kinds with
// equal arguments hash apart.
class Hash {
 public:
  explicit Hash(std::uint64_t kind) { add(kind); }
  Hash& add(std::uint64_t v) {
    v *= 0xFF51AFD7ED558CCDull;
    v ^= v >> 33;
    h_ = (h_ ^ v) * 0xC4CEB9FE1A85EC53ull;
    h_ ^= h_ >> 29;
    return *this;
  }
  // Floats hash by bit pattern: 0.0 and -0.0 differ, while an identical NaN matches.
  Hash& add(float v) { return add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
  Hash& add(bool v) { return add(static_cast<std::uint64_t>(v)); }
  Hash& add(const Rect& r) { return add(r.x).add(r.y).add(r.width).add(r.height); }
  Hash& add(Point p) { return add(p.x).add(p.y); }
  Hash& add(Colour c) { return add(c.r).add(c.g).add(c.b).add(c.a); }
  Hash& add(const Fill& f) { return add(f.from).add(f.to).add(f.angle_degrees).add(f.gradient); }
  Hash& add(std::string_view text) {
    return add(static_cast<std::uint64_t>(text.size())).add(std::hash<std::string_view>{}(text));
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0x84222325CBF29CE4ull;
};

enum Kind : std::uint64_t { kQuad = 1, kShadow, kClip, kUnclip, kBoxes, kFill, kStroke, kText, kLayer };

PixelRect united(const PixelRect& a, const PixelRect& b) {
  // An empty side is ignored, so PixelRect{} can start a running union without pulling it to the
  // origin.
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

PixelRect intersected(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Only shared area counts: {0,0,5,5} and {5,0,10,5} touch but do not overlap.
bool overlap(const PixelRect& a, const PixelRect& b) { return !intersected(a, b).empty(); }

bool contains(const PixelRect& outer, const PixelRect& inner) { return intersected(outer, inner) == inner; }

// Rectangles that overlap become the one that holds both, until none overlap.
void merge_overlaps(std::vector<PixelRect>& rects) {
  for (bool merged = true; merged;) {
    merged = false;
    // After each merge the scan restarts, since the grown rectangle may now overlap one already
    // passed.
    for (std::size_t a = 0; a < rects.size() && !merged; ++a) {
      for (std::size_t b = a + 1; b < rects.size(); ++b) {
        if (!overlap(rects[a], rects[b])) continue;
        rects[a] = united(rects[a], rects[b]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(b));
        merged = true;
        break;
      }
    }
  }
}

Rect bounds_of(std::span<const Point> points) {
  float x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
  for (const Point& p : points) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Hash& add_points(Hash& h, std::span<const Point> points) {
  h.add(static_cast<std::uint64_t>(points.size()));
  for (const Point& p : points) h.add(p);
  return h;
}

}  // namespace

FrameRecorder::FrameRecorder(float scale, TextWidth width, TextInk ink)
    : scale_(scale), width_(std::move(width)), ink_(std::move(ink)) {}

PixelRect FrameRecorder::device(const Rect& r, int margin) const {
  const double k = scale_;
  // Anything not a number or far off the surface counts as everywhere.
  const auto clamp = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -1e6, 1e6); };
  // Low edges are floored and high edges ceiled, so partly covered pixels count. Example: with x
  // 1.3, width 2, scale 2 and margin 1, x0 = floor(2.6) - 1 = 1 and x1 = ceil(6.6) + 1 = 8.
  return {static_cast<int>(std::floor(clamp(r.x * k))) - margin, static_cast<int>(std::floor(clamp(r.y * k))) - margin,
          static_cast<int>(std::ceil(clamp((r.x + r.width) * k))) + margin,
          static_cast<int>(std::ceil(clamp((r.y + r.height) * k))) + margin};
}

void FrameRecorder::add(PixelRect bounds, std::uint64_t hash, bool whole) { items_.push_back({bounds, hash, whole}); }

void FrameRecorder::quad(const Quad& q) {
  add(device(q.bounds, kEdge),
      Hash(kQuad).add(q.bounds).add(q.radius).add(q.fill).add(q.border_width).add(q.border).value(), true);
}

void FrameRecorder::shadow(const Shadow& s) {
  const Hash hash = Hash(kShadow).add(s.bounds).add(s.radius).add(s.colour).add(s.dx).add(s.dy).add(s.blur).add(s.inset);
  if (s.inset) {
    add(device(s.bounds, kEdge), hash.value());
    return;
  }
  // A blurred mask reaches three deviations (blur / 2) past the moved rectangle.
  const int reach = static_cast<int>(std::ceil(1.5 * std::max(s.blur, 0.0f) * scale_)) + 2;
  // Example: blur 4 at scale 2 reaches ceil(12) + 2 = 14 device pixels, and a negative blur counts
  // as 0 and reaches 2.
  add(device({s.bounds.x + s.dx, s.bounds.y + s.dy, s.bounds.width, s.bounds.height}, reach), hash.value());
}

void FrameRecorder::push_clip(const Rect& rect, float radius) {
  // The clip's rectangle is recorded, so a moved clip damages both its old and new area.
  add(device(rect, kEdge), Hash(kClip).add(rect).add(radius).value());
}

// A pop has no area; its item only keeps the op sequence aligned.
void FrameRecorder::pop_clip() { add({}, Hash(kUnclip).value()); }

void FrameRecorder::fill_boxes(std::span<const Box> boxes) {
  Hash hash(kBoxes);
  // An empty span leaves bounds empty. Boxes are not marked whole, since they may be cut.
  PixelRect bounds;
  for (const Box& b : boxes) {
    hash.add(b.rect).add(b.colour);
    bounds = united(bounds, device(b.rect, kEdge));
  }
  add(bounds, hash.value());
}

void FrameRecorder::fill_path(std::span<const Point> points, const Fill& fill) {
  // An empty path still records one item, so later ops keep their indexes.
  if (points.empty()) return add({}, Hash(kFill).value());
  Hash hash(kFill);
  add(device(bounds_of(points), kEdge), add_points(hash, points).add(fill).value(), true);
}

void FrameRecorder::stroke_path(std::span<const Point> points, float width, const Fill& fill) {
  if (points.empty()) return add({}, Hash(kStroke).value());
  Hash hash(kStroke);
  // Miter joins (limit 4) reach up to twice the width past a corner.
  const int reach = static_cast<int>(std::ceil(2 * std::max(width, 0.0f) * scale_)) + kEdge;
  // Example: width 3 at scale 2 reaches ceil(12) + 1 = 13 device pixels past the points' bounds.
  add(device(bounds_of(points), reach), add_points(hash, points).add(width).add(fill).value(), true);
}

float FrameRecorder::text_width(std::string_view text, const Font& font) { return width_(text, font); }

void FrameRecorder::text(std::string_view text, Point origin, const Font& font, float line_height, Colour colour) {
  const Hash hash = Hash(kText)
                        .add(text)
                        .add(origin)
                        .add(static_cast<std::uint64_t>(font.family))
                        .add(font.size)
                        .add(font.weight)
                        .add(line_height)
                        .add(colour);
  add(text.empty() ? PixelRect{} : device(ink_(text, font, origin, line_height), kGlyphSlack), hash.value(), true);
}

void FrameRecorder::cached(std::uint32_t slot, std::uint64_t key, const Rect& bounds,
                           const std::function<void(Canvas&)>&, bool replace) {
  // The paint callback is never run: the layer's key stands for its content, and its bounds get no
  // margin.
  add(device(bounds, 0), Hash(kLayer).add(static_cast<std::uint64_t>(slot)).add(key).add(bounds).add(replace).value());
}

std::vector<PixelRect> frame_damage(const std::vector<FrameItem>& before, const std::vector<FrameItem>& now,
                                    PixelRect surface) {
  if (before.size() != now.size()) return {surface};
  std::vector<PixelRect> rects;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (before[i] == now[i]) continue;
    // Both the old and the new place of a changed op are damaged, clipped to the surface.
    for (const PixelRect& r : {before[i].bounds, now[i].bounds}) {
      const PixelRect inside = intersected(r, surface);
      if (!inside.empty()) rects.push_back(inside);
    }
  }
  merge_overlaps(rects);
  // Adding a whole op can make the damage cut another, so the pass repeats until one adds nothing.
  // With no damage it never runs.
  for (bool grown = !rects.empty(); grown;) {
    grown = false;
    for (const FrameItem& item : now) {
      const PixelRect inside = intersected(item.bounds, surface);
      if (!item.whole || inside.empty()) continue;
      // An op only partly inside a damage rectangle is added in full; one wholly inside or outside
      // is left alone.
      const bool cut = std::any_of(rects.begin(), rects.end(),
                                   [&](const PixelRect& r) { return overlap(r, inside) && !contains(r, inside); });
      if (!cut) continue;
      rects.push_back(inside);
      merge_overlaps(rects);
      grown = true;
    }
  }
  if (rects.size() > kMostRectangles) {
    PixelRect all;
    for (const PixelRect& r : rects) all = united(all, r);
    return {all};
  }
  return rects;
}

}  // namespace mv::platform
