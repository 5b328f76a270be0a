/*
 * Paints the panel into an ARGB32 Cairo image at a chosen scale, with Pango for text. `Resources`
 * holds what every canvas on the surface shares: the font setup, cached text layouts, cached
 * blurred shadow masks and cached layer images, each cache trimmed by its oldest entries.
 * `CairoCanvas` turns the `Canvas` calls into Cairo drawing, and composites plain boxes straight
 * into the pixels when the context allows it. `SurfaceCanvas` first runs a frame's paint through a
 * `FrameRecorder`, compares the result with the last frame, and repaints only the device
 * rectangles that differ. `PanelSurface::Impl` owns the image, its context and both canvases, and
 * rebuilds them all when the scale changes.
 */
#include "platform/cairo_canvas.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/frame_record.h"
#include "platform/panel_fonts.h"

namespace mv::platform {
namespace {


// The panel's size in panel pixels; the image is this times the scale, rounded up.
constexpr float kPanelWidth = 820;
constexpr float kPanelHeight = 430;
// How far Cairo may stray, in device pixels, when it flattens the arcs of rounded corners into
// lines.
constexpr double kTolerance = 0.1;
// Cache sizes at which the older half of the masks or layouts is dropped before another is added.
constexpr std::size_t kMaskLimit = 512;
constexpr std::size_t kLayoutLimit = 1024;

// Scales outside 0.25 .. 8 make no sense for a window; a scale that is no number is 1.
float sane_scale(float scale) { return std::isfinite(scale) && scale > 0 ? std::clamp(scale, 0.25f, 8.0f) : 1.0f; }

void set_colour(cairo_t* cr, Colour c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The radius is cut to half the shorter side: a 10 x 4 box asked for radius 5 gets 2, a pill. A
// radius of zero or less gives a plain rectangle.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::clamp(r, 0.0, std::min(w, h) / 2);
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  constexpr double kQuarter = std::numbers::pi / 2;
  // A new sub-path keeps the first arc from being joined by a line to whatever point the path held
  // before; the four arcs then run clockwise from the top right corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

// A CSS linear gradient over a box: the gradient line runs through the centre at the
// angle (0 = upwards, clockwise) and is as long as the box's extent along it.
cairo_pattern_t* css_gradient(const Fill& fill, const Rect& box) {
  // The direction (sin a, -cos a) points up at 0 degrees because Cairo's y grows downwards. The
  // half length is the box's projection onto that direction: at 90 degrees it is width / 2, so the
  // gradient runs from the left edge to the right; at 45 degrees on a 100 x 50 box it is (70.7 +
  // 35.4) / 2, about 53.
  const double a = fill.angle_degrees * std::numbers::pi / 180.0;
  const double dx = std::sin(a), dy = -std::cos(a);
  const double half = (std::abs(box.width * dx) + std::abs(box.height * dy)) / 2;
  const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
  cairo_pattern_t* p = cairo_pattern_create_linear(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half);
  cairo_pattern_add_color_stop_rgba(p, 0, fill.from.r, fill.from.g, fill.from.b, fill.from.a);
  cairo_pattern_add_color_stop_rgba(p, 1, fill.to.r, fill.to.g, fill.to.b, fill.to.a);
  return p;
}

void set_fill(cairo_t* cr, const Fill& fill, const Rect& box) {
  if (!fill.gradient) {
    set_colour(cr, fill.from);
    return;
  }
  cairo_pattern_t* p = css_gradient(fill, box);
  // The context takes its own reference to the pattern, so this function's reference can be
  // dropped straight away.
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

// A solid fill is invisible when its colour has no alpha; a gradient only when both of its ends
// have none.
bool invisible(const Fill& fill) { return fill.from.a <= 0 && (!fill.gradient || fill.to.a <= 0); }

// src (premultiplied ARGB, alpha `alpha`) painted over dst with coverage cov in 0..256;
// two 8-bit channels at a time.
inline std::uint32_t over(std::uint32_t dst, std::uint32_t src, std::uint32_t alpha, std::uint32_t cov) {
  // `keep` is the destination's weight out of 256. For a translucent source it is 256 less the
  // coverage scaled by alpha: alpha 128 at full coverage gives 256 - (32768 + 127) / 255 = 127.
  std::uint32_t keep;
  if (alpha == 255) {
    // An opaque source at full coverage replaces the pixel outright.
    if (cov >= 256) return src;
    keep = 256 - cov;
  } else {
    keep = 256 - (cov * alpha + 127) / 255;
  }
  // The mask 0xFF00FF puts red and blue in separate 16-bit lanes, so a single multiply weighs
  // both; alpha and green get the same treatment after a shift of 8, and >> 8 divides each sum by
  // 256.
  const std::uint32_t rb = ((src & 0xFF00FF) * cov + (dst & 0xFF00FF) * keep) >> 8 & 0xFF00FF;
  const std::uint32_t ag = (((src >> 8) & 0xFF00FF) * cov + ((dst >> 8) & 0xFF00FF) * keep) >> 8 & 0xFF00FF;
  return rb | ag << 8;
}

// `over` for `count` pixels in a row at one coverage, with the source's share worked out once.
void over_span(std::uint32_t* row, int count, std::uint32_t src, std::uint32_t alpha, std::uint32_t cov) {
  // Spans one or two columns wide have no inner pixels and come here with a count of zero or less.
  if (count <= 0) return;
  if (alpha == 255 && cov >= 256) {
    std::fill_n(row, count, src);
    return;
  }
  const std::uint32_t keep = alpha == 255 ? 256 - cov : 256 - (cov * alpha + 127) / 255;
  // The source's weighted share is the same for every pixel in the span, so only the destination
  // is multiplied inside the loops.
  const std::uint32_t src_rb = (src & 0xFF00FF) * cov, src_ag = ((src >> 8) & 0xFF00FF) * cov;
  // Two pixels at a time: each channel's sum stays below 65536 (the source is premultiplied,
  // so src * cov + dst * keep <= 255 * 256 + 127), so no channel carries into the next.
  constexpr std::uint64_t kChannels = 0x00FF00FF00FF00FFull;
  // The source share is copied into both 32-bit halves so that one 64-bit word carries two pixels.
  const std::uint64_t src_rb2 = src_rb | std::uint64_t{src_rb} << 32, src_ag2 = src_ag | std::uint64_t{src_ag} << 32;
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    std::uint64_t dst;
    // memcpy reads and writes the pair of pixels as one word without assuming 8-byte alignment of
    // the row.
    std::memcpy(&dst, row + i, sizeof dst);
    const std::uint64_t rb = (src_rb2 + (dst & kChannels) * keep) >> 8 & kChannels;
    const std::uint64_t ag = (src_ag2 + ((dst >> 8) & kChannels) * keep) >> 8 & kChannels;
    const std::uint64_t out = rb | ag << 8;
    std::memcpy(row + i, &out, sizeof out);
  }
  // An odd count leaves one pixel, done the 32-bit way.
  for (; i < count; ++i) {
    const std::uint32_t dst = row[i];
    const std::uint32_t rb = (src_rb + (dst & 0xFF00FF) * keep) >> 8 & 0xFF00FF;
    const std::uint32_t ag = (src_ag + ((dst >> 8) & 0xFF00FF) * keep) >> 8 & 0xFF00FF;
    row[i] = rb | ag << 8;
  }
}

// Box widths whose three successive box blurs approximate a Gaussian of deviation sigma.
std::array<int, 3> gaussian_boxes(double sigma) {
  // Each box width comes from the ideal sqrt(12 sigma^2 / 3 + 1), rounded down to odd; m of the
  // three boxes take the lower width and the rest the next odd one. For sigma 2: ideal 4.12, lower
  // 3, upper 5, m = round(-24 / -16) = 2, giving {3, 3, 5}.
  const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i) sizes[i] = i < m ? lower : upper;
  return sizes;
}

// One box blur of radius r along a line of n values spaced `step` apart; outside is 0.
void box_line(const float* in, float* out, int n, int step, int r) {
  // A running sum over 2r + 1 samples: it starts with indices 0..r, and each step adds the sample
  // entering on the right and drops the one leaving on the left. The divisor stays 2r + 1 at the
  // ends, so values fade there as though the outside were 0. With r = 1 and inputs 1, 1, 1 the
  // output is 2/3, 1, 2/3.
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  float acc = 0;
  for (int i = 0; i <= std::min(r, n - 1); ++i) acc += in[i * step];
  for (int i = 0; i < n; ++i) {
    out[i * step] = acc * scale;
    const int add = i + r + 1, drop = i - r;
    if (add < n) acc += in[add * step];
    if (drop >= 0) acc -= in[drop * step];
  }
}

// Gaussian blur of an A8 image in place (three box passes each way), deviation sigma in
// pixels. The image's margin must hold the blur: what would spread past the edge is lost.
void blur_a8(cairo_surface_t* surface, double sigma) {
  // Deviations below a tenth of a pixel leave the image unchanged.
  if (sigma < 0.1) return;
  // Cairo must finish pending drawing before the bytes are read, and is told with mark_dirty once
  // they have been rewritten.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // The passes run on floats so that rounding to 8 bits happens once, at the end, and not after
  // each of the six passes. Rows blur from `a` into `b`, then columns (step w) from `b` back into
  // `a`.
  std::vector<float> a(static_cast<std::size_t>(w) * h), b(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a[y * w + x] = data[y * stride + x] / 255.0f;
  for (int box : gaussian_boxes(sigma)) {
    // Box widths are odd, so width 5 is radius 2.
    const int r = (box - 1) / 2;
    for (int y = 0; y < h; ++y) box_line(&a[y * w], &b[y * w], w, 1, r);
    for (int x = 0; x < w; ++x) box_line(&b[x], &a[x], h, w, r);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      data[y * stride + x] = static_cast<unsigned char>(std::lround(std::clamp(a[y * w + x], 0.0f, 1.0f) * 255.0f));
  cairo_surface_mark_dirty(surface);
}

// Sizes are kept in 1/64 of a device pixel, so requests that differ by less than 1/128 share a
// mask.
struct MaskKey {
  std::int32_t w, h, r, sigma;  // device pixels in 1/64
  bool operator==(const MaskKey&) const = default;
};
struct MaskKeyHash {
  std::size_t operator()(const MaskKey& k) const {
    // Packs the four fields into one 64-bit value at different shifts, and multiplies by an odd
    // constant to spread its bits before std::hash.
    std::uint64_t v = (std::uint64_t(std::uint32_t(k.w)) << 32) ^ std::uint32_t(k.h);
    v ^= (std::uint64_t(std::uint32_t(k.r)) << 17) ^ (std::uint64_t(std::uint32_t(k.sigma)) << 45);
    return std::hash<std::uint64_t>{}(v * 0x9E3779B97F4A7C15ull);
  }
};

// For example 10.3 becomes lround(659.2) = 659.
std::int32_t sixty_fourths(double v) { return static_cast<std::int32_t>(std::lround(v * 64)); }

}  // namespace

// Everything the canvases of one surface share: fonts, text layouts, masks, cached layers.
struct Resources {
  // `clock` goes up on every layout and mask lookup and stamps the entry used, so each stamp
  // within one map is distinct and eviction can rank entries by age.
  float scale = 1;
  FcConfig* font_config = nullptr;
  PangoFontMap* font_map = nullptr;
  PangoContext* pango = nullptr;
  // The text of the failure to load the panel's own fonts; empty when they loaded.
  std::string font_error;
  std::uint64_t clock = 0;

  struct Layout {
    PangoLayout* layout;
    float width, height;
    Rect ink;  // where the glyphs leave ink, from the layout's top left
    std::uint64_t used;
  };
  // Keyed by a family letter, the raw bytes of the size and the weight, then the text, so a layout
  // is shared only by bit-identical fonts and texts.
  std::unordered_map<std::string, Layout> layouts;

  struct Mask {
    cairo_surface_t* surface;
    int pad;
    std::uint64_t used;
  };
  std::unordered_map<MaskKey, Mask, MaskKeyHash> masks;

  // One cached layer per slot, holding only its latest pixels.
  struct Sprite {
    cairo_surface_t* surface = nullptr;
    std::uint64_t key = 0;
    int x0 = 0, y0 = 0;
  };
  std::unordered_map<std::uint32_t, Sprite> sprites;

  // When the panel's font configuration cannot be made, the font map keeps the system's
  // configuration and the failure is logged once and kept in `font_error`.
  explicit Resources(float s) : scale(s) {
    auto config = make_panel_font_config();
    if (config) {
      font_config = *config;
    } else {
      font_error = config.error();
      std::fprintf(stderr, "panel: %s; drawing with the system's fonts\n", font_error.c_str());
    }
    font_map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (font_config != nullptr && font_map != nullptr) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map), font_config);
    pango = pango_font_map_create_context(font_map);
    // Glyphs stand where the font's advances put them: whole-pixel positions would make
    // every advance at a small size 5, 6 or 7 px, and texts measurably too short or long.
    pango_context_set_round_glyph_positions(pango, FALSE);
    // Grey antialiasing and slight hinting, with metrics left unhinted, so hinting does not round
    // the widths that the unrounded glyph positions rely on.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
    apply_scale();
  }

  // The caches hold layouts made from the context, so they are released before the context, the
  // font map and the configuration.
  ~Resources() {
    drop_caches();
    if (pango != nullptr) g_object_unref(pango);
    if (font_map != nullptr) g_object_unref(font_map);
    if (font_config != nullptr) FcConfigDestroy(font_config);
  }

  // The context's matrix carries the scale; `set_scale` calls this again after changing `scale`.
  void apply_scale() {
    PangoMatrix matrix = PANGO_MATRIX_INIT;
    pango_matrix_scale(&matrix, scale, scale);
    pango_context_set_matrix(pango, &matrix);
  }

  // Masks and layers are in device pixels and layouts were made under the old matrix, so all three
  // caches must go whenever the scale changes.
  void drop_caches() {
    for (auto& [_, l] : layouts) g_object_unref(l.layout);
    layouts.clear();
    for (auto& [_, m] : masks) cairo_surface_destroy(m.surface);
    masks.clear();
    for (auto& [_, s] : sprites) cairo_surface_destroy(s.surface);
    sprites.clear();
  }

  // A returned reference stays valid until a later lookup evicts that entry.
  const Layout& layout(std::string_view text, const Font& font) {
    std::string key;
    key.reserve(text.size() + 16);
    key.push_back(font.family == FontFamily::Mono ? 'm' : 's');
    key.append(reinterpret_cast<const char*>(&font.size), sizeof font.size);
    key.append(reinterpret_cast<const char*>(&font.weight), sizeof font.weight);
    key.append(text);
    ++clock;
    if (auto it = layouts.find(key); it != layouts.end()) {
      it->second.used = clock;
      return it->second;
    }
    // At the limit the older half goes first; with 1024 layouts, whose stamps are all distinct,
    // 513 are dropped.
    if (layouts.size() >= kLayoutLimit) evict_oldest(layouts, [](auto& l) { g_object_unref(l.layout); });
    PangoLayout* layout = pango_layout_new(pango);
    PangoFontDescription* desc = pango_font_description_new();
    // `Mono` picks the monospaced family; any other family picks the sans family.
    pango_font_description_set_family_static(desc, font.family == FontFamily::Mono ? "Consolas" : "Segoe UI");
    // The size is taken as pixels, in Pango units.
    pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(std::lround(font.weight)));
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // Single-paragraph mode keeps the whole text on one line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    PangoRectangle ink;
    // The logical box gives the advance width and line height; the ink box, relative to the
    // layout's top left, is where glyphs actually mark.
    pango_layout_get_extents(layout, &ink, &logical);
    const auto units = [](int v) { return static_cast<float>(v) / PANGO_SCALE; };
    auto [it, _] = layouts.emplace(
        std::move(key), Layout{layout, units(logical.width), units(logical.height),
                               Rect{units(ink.x), units(ink.y), units(ink.width), units(ink.height)}, clock});
    return it->second;
  }

  // An A8 image of a blurred rounded rectangle of device size w x h with `pad` pixels of
  // margin on every side.
  const Mask& mask(double w, double h, double r, double sigma) {
    const MaskKey key{sixty_fourths(w), sixty_fourths(h), sixty_fourths(r), sixty_fourths(sigma)};
    ++clock;
    if (auto it = masks.find(key); it != masks.end()) {
      it->second.used = clock;
      return it->second;
    }
    if (masks.size() >= kMaskLimit) evict_oldest(masks, [](auto& m) { cairo_surface_destroy(m.surface); });
    // The margin is 3 sigma plus a pixel, so the blur's tail lands inside the image: sigma 4 gives
    // a pad of 13, and a 100.5-pixel width gives an image 101 + 26 = 127 wide.
    const int pad = static_cast<int>(std::ceil(3 * sigma)) + 1;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::ceil(w)) + 2 * pad,
                                                          static_cast<int>(std::ceil(h)) + 2 * pad);
    cairo_t* cr = cairo_create(surface);
    // This context has no scale, so the rectangle is drawn in device pixels, at the margin.
    rounded_rect(cr, pad, pad, w, h, r);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    blur_a8(surface, sigma);
    return masks.emplace(key, Mask{surface, pad, clock}).first->second;
  }

  // The cut is the median stamp, and every entry at or below it is released and erased, so a bit
  // over half of the map goes each time.
  template <typename Map, typename Release>
  static void evict_oldest(Map& map, Release release) {
    // Drop the older half: cheap to find, and rare since keys repeat from frame to frame.
    std::vector<std::uint64_t> ages;
    ages.reserve(map.size());
    for (auto& [_, v] : map) ages.push_back(v.used);
    std::nth_element(ages.begin(), ages.begin() + ages.size() / 2, ages.end());
    const std::uint64_t cut = ages[ages.size() / 2];
    for (auto it = map.begin(); it != map.end();) {
      if (it->second.used <= cut) {
        release(it->second);
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  }
};

// A canvas on one Cairo context. The context's user space is panel pixels; `origin_x/y` is
// where the context's image lies on the panel's device-pixel grid (non-zero for layers).
class CairoCanvas final : public Canvas {
 public:
  CairoCanvas(cairo_t* cr, Resources& res, int origin_x, int origin_y)
      : cr_(cr), res_(res), origin_x_(origin_x), origin_y_(origin_y) {
    // Tolerance and miter limit are set once per context; layer canvases set them on their own
    // context.
    cairo_set_tolerance(cr_, kTolerance);
    cairo_set_miter_limit(cr_, 4);
  }

  // Boxes with no width or height draw nothing, neither fill nor border.
  void quad(const Quad& q) override {
    const Rect& b = q.bounds;
    if (b.width <= 0 || b.height <= 0) return;
    if (!invisible(q.fill)) {
      rounded_rect(cr_, b.x, b.y, b.width, b.height, q.radius);
      set_fill(cr_, q.fill, b);
      cairo_fill(cr_);
    }
    if (q.border_width > 0 && q.border.a > 0) {
      // The border is the ring between the outer rounded rectangle and one inset by the border
      // width, filled even-odd. Its width is at most half the shorter side, and the inner radius
      // shrinks by it: a 40 x 20 box with radius 6 and border 3 has an inner 34 x 14 box with
      // radius 3.
      const double bw = std::min<double>(q.border_width, std::min(b.width, b.height) / 2);
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
      rounded_rect(cr_, b.x, b.y, b.width, b.height, q.radius);
      rounded_rect(cr_, b.x + bw, b.y + bw, b.width - 2 * bw, b.height - 2 * bw, std::max(0.0, q.radius - bw));
      set_colour(cr_, q.border);
      cairo_fill(cr_);
      // Winding is Cairo's default rule, and the later fills rely on it.
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    }
  }

  void shadow(const Shadow& s) override {
    if (s.bounds.width <= 0 || s.bounds.height <= 0 || s.colour.a <= 0) return;
    if (s.inset) {
      inset_shadow(s);
      return;
    }
    const double k = res_.scale;
    // Without blur the shadow is just the shape moved by the offset.
    if (s.blur <= 0) {
      rounded_rect(cr_, s.bounds.x + s.dx, s.bounds.y + s.dy, s.bounds.width, s.bounds.height, s.radius);
      set_colour(cr_, s.colour);
      cairo_fill(cr_);
      return;
    }
    // The blur length is halved to give the deviation, and all four sizes are converted to device
    // pixels so the mask is cached per device size.
    const auto& m = res_.mask(s.bounds.width * k, s.bounds.height * k, s.radius * k, s.blur * k / 2);
    // Whole device pixels: masks at fractional positions cost several times more to paint.
    const double x = std::round((s.bounds.x + s.dx) * k) - m.pad - origin_x_;
    const double y = std::round((s.bounds.y + s.dy) * k) - m.pad - origin_y_;
    cairo_save(cr_);
    // The identity matrix lets the device-pixel mask be placed directly on the image.
    cairo_identity_matrix(cr_);
    set_colour(cr_, s.colour);
    cairo_mask_surface(cr_, m.surface, x, y);
    cairo_restore(cr_);
  }

  void fill_boxes(std::span<const Box> boxes) override {
    cairo_surface_t* target = cairo_get_target(cr_);
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    const double k = res_.scale;
    // Direct compositing needs an ARGB32 image, a context that only scales by the surface's scale
    // (a translation is allowed), and no rounded clip; anything else draws each box through Cairo
    // as a quad.
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32 || m.xy != 0 || m.yx != 0 || m.xx != k ||
        m.yy != k || rounded_clips_ > 0) {
      for (const Box& b : boxes) quad({.bounds = b.rect, .fill = Fill::solid(b.colour)});
      return;
    }
    // Exact-area coverage of each rectangle (in 1/256), composited over the pixels in order.
    double cx0, cy0, cx1, cy1;
    // With only rectangular clips in force, the clip's extents in panel pixels are the clip
    // itself; the frame's damage rectangles are handled apart, as device windows.
    cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
    cairo_surface_flush(target);
    auto* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    const double w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
    // Outside a partial frame the whole image is the window. Otherwise each damage rectangle,
    // moved by this canvas's origin and cut to the image, is a window of its own; the rectangles
    // do not overlap, so no pixel is composited twice.
    if (frame_clip_.empty()) {
      paint_boxes(boxes, {0, 0, w, h}, {cx0, cy0, cx1, cy1}, m, data, stride);
    } else {
      for (const PixelRect& r : frame_clip_) {
        const DeviceWindow window{std::max<double>(r.x0 - origin_x_, 0), std::max<double>(r.y0 - origin_y_, 0),
                                  std::min<double>(r.x1 - origin_x_, w), std::min<double>(r.y1 - origin_y_, h)};
        paint_boxes(boxes, window, {cx0, cy0, cx1, cy1}, m, data, stride);
      }
    }
    // The pixels were written behind Cairo's back, so it is told they changed.
    cairo_surface_mark_dirty(target);
  }

  void push_clip(const Rect& r, float radius) override {
    // Saving the state lets `pop_clip` restore the previous clip; the count of rounded clips
    // decides whether `fill_boxes` may write pixels itself.
    cairo_save(cr_);
    rounded_rect(cr_, r.x, r.y, r.width, r.height, radius);
    cairo_clip(cr_);
    clip_rounded_.push_back(radius > 0);
    rounded_clips_ += radius > 0;
  }

  void pop_clip() override {
    // A pop with nothing pushed does nothing, so it never restores a state this canvas did not
    // save.
    if (clip_rounded_.empty()) return;
    rounded_clips_ -= clip_rounded_.back();
    clip_rounded_.pop_back();
    cairo_restore(cr_);
  }

  // Paints within the given device rectangles only (the rest of the target keeps its
  // pixels), which do not overlap.
  void paint_within(std::span<const PixelRect> rects, const std::function<void(Canvas&)>& paint) {
    // The rectangles are added with the identity matrix so they are in device pixels, and the
    // panel matrix is put back before painting.
    cairo_save(cr_);
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    cairo_identity_matrix(cr_);
    for (const PixelRect& r : rects) cairo_rectangle(cr_, r.x0 - origin_x_, r.y0 - origin_y_, r.x1 - r.x0, r.y1 - r.y0);
    cairo_clip(cr_);
    cairo_set_matrix(cr_, &m);
    // `fill_boxes` writes pixels without Cairo's clip, so it is handed the rectangles too; they
    // are cleared again once the paint returns.
    frame_clip_ = rects;
    paint(*this);
    frame_clip_ = {};
    cairo_restore(cr_);
  }

  // Where a text's glyphs leave ink, in panel pixels, when painted at `origin`.
  Rect text_ink(std::string_view text, const Font& font, Point origin, float line_height) {
    // Measured with the same cached layout and vertical placement that `text` paints with.
    const auto& l = res_.layout(text, font);
    const Point at = layout_origin(l, origin, line_height);
    return {at.x + l.ink.x, at.y + l.ink.y, l.ink.width, l.ink.height};
  }

 private:
  struct DeviceWindow {
    double x0, y0, x1, y1;
  };

  // The glyphs' ascent and descent sit centred in the line box.
  static Point layout_origin(const Resources::Layout& l, Point origin, float line_height) {
    return {origin.x, origin.y + (line_height - l.height) / 2};
  }

  // Exact-area coverage of each box (in 1/256) within the logical clip and the device
  // window, composited over the pixels in order. Boxes that follow each other with the
  // same top and bottom (a row of a waterfall) are painted together, row of pixels by row
  // of pixels: each pixel still sees the boxes in their order.
  static void paint_boxes(std::span<const Box> boxes, const DeviceWindow& window, const DeviceWindow& clip,
                          const cairo_matrix_t& m, unsigned char* data, int stride) {
    // One box in a run, converted to device columns, with its colour already premultiplied.
    struct Span {
      int px0, px1;                 // device columns px0 .. px1 - 1
      std::uint32_t first, last;    // coverage of the first and last column
      std::uint32_t src, alpha;
    };
    std::vector<Span> spans;
    // Boxes in a row mostly share a colour: its pixel value is worked out once.
    Colour last{-1, -1, -1, -1};
    std::uint32_t alpha = 0, src = 0;
    // The covered part of one pixel, out of 256 and rounded: 0.25 to 1.0 gives 192.
    const auto cover = [](double from, double to) { return static_cast<std::uint32_t>((to - from) * 256 + 0.5); };
    // `j` runs on past `i` while boxes keep the same top and bottom; the next group starts where
    // this one stopped.
    for (std::size_t i = 0, j = 0; i < boxes.size(); i = j) {
      const float top = boxes[i].rect.y, bottom = boxes[i].rect.y + boxes[i].rect.height;
      // The logical clip is applied in panel pixels, the result is mapped through the matrix to
      // device rows, and then cut to the window.
      const double y0 = std::max(std::max(top, static_cast<float>(clip.y0)) * m.yy + m.y0, window.y0);
      const double y1 = std::min(std::min(bottom, static_cast<float>(clip.y1)) * m.yy + m.y0, window.y1);
      spans.clear();
      for (j = i; j < boxes.size() && (j == i || (boxes[j].rect.y == top && boxes[j].rect.y + boxes[j].rect.height == bottom));
           ++j) {
        const Box& b = boxes[j];
        // Boxes with no alpha, or cut away entirely, still belong to the run but add no span.
        if (b.colour.a <= 0) continue;
        const double x0 = std::max(std::max(b.rect.x, static_cast<float>(clip.x0)) * m.xx + m.x0, window.x0);
        const double x1 = std::min(std::min(b.rect.x + b.rect.width, static_cast<float>(clip.x1)) * m.xx + m.x0, window.x1);
        if (x1 <= x0) continue;
        if (!(b.colour == last)) {
          last = b.colour;
          // Alpha is rounded to 0..255 and each colour channel is premultiplied by it, as Cairo's
          // ARGB32 format stores pixels.
          alpha = static_cast<std::uint32_t>(std::clamp(b.colour.a, 0.0f, 1.0f) * 255 + 0.5f);
          const auto premultiplied = [&](float c) {
            return static_cast<std::uint32_t>(std::clamp(c, 0.0f, 1.0f) * static_cast<float>(alpha) + 0.5f);
          };
          src = alpha << 24 | premultiplied(b.colour.r) << 16 | premultiplied(b.colour.g) << 8 | premultiplied(b.colour.b);
        }
        // Only the first and last column and row are partly covered.
        const int px0 = static_cast<int>(std::floor(x0)), px1 = static_cast<int>(std::ceil(x1));
        spans.push_back({px0, px1, cover(x0, std::min(x1, px0 + 1.0)), cover(std::max(x0, px1 - 1.0), x1), src, alpha});
      }
      if (y1 <= y0 || spans.empty()) continue;
      const int py0 = static_cast<int>(std::floor(y0)), py1 = static_cast<int>(std::ceil(y1));
      for (int py = py0; py < py1; ++py) {
        // A pixel's coverage is its column's times its row's, out of 256: 192 and 128 give (24576
        // + 128) >> 8 = 96.
        const std::uint32_t row_cover = cover(std::max(y0, static_cast<double>(py)), std::min(y1, py + 1.0));
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(py) * stride);
        for (const Span& s : spans) {
          row[s.px0] = over(row[s.px0], s.src, s.alpha, (s.first * row_cover + 128) >> 8);
          over_span(row + s.px0 + 1, s.px1 - 1 - (s.px0 + 1), s.src, s.alpha, row_cover);
          if (s.px1 - 1 > s.px0) row[s.px1 - 1] = over(row[s.px1 - 1], s.src, s.alpha, (s.last * row_cover + 128) >> 8);
        }
      }
    }
  }

 public:

  void fill_path(std::span<const Point> points, const Fill& fill) override {
    // A filled path needs at least three points, and a gradient spans the points' bounding box.
    if (points.size() < 3 || invisible(fill)) return;
    trace(points);
    cairo_close_path(cr_);
    set_fill(cr_, fill, bounds_of(points));
    cairo_fill(cr_);
  }

  void stroke_path(std::span<const Point> points, float width, const Fill& fill) override {
    // Two points are enough for a stroke; the path stays open, so its ends get caps and not a
    // join.
    if (points.size() < 2 || width <= 0 || invisible(fill)) return;
    trace(points);
    set_fill(cr_, fill, bounds_of(points));
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
  }

  float text_width(std::string_view text, const Font& font) override {
    // An empty text measures 0 without creating a layout.
    if (text.empty()) return 0;
    return res_.layout(text, font).width;
  }

  void text(std::string_view text, Point origin, const Font& font, float line_height, Colour colour) override {
    if (text.empty() || colour.a <= 0) return;
    const auto& l = res_.layout(text, font);
    const Point at = layout_origin(l, origin, line_height);
    // The current point sets the layout's top left corner.
    cairo_move_to(cr_, at.x, at.y);
    set_colour(cr_, colour);
    pango_cairo_show_layout(cr_, l.layout);
    // The path is cleared so the next drawing does not start from the text's current point.
    cairo_new_path(cr_);
  }

  void cached(std::uint32_t slot, std::uint64_t key, const Rect& bounds, const std::function<void(Canvas&)>& paint,
              bool replace) override {
    const double k = res_.scale;
    // The layer covers whole device pixels: at scale 1.5, bounds from x 10.2 with width 20 give
    // columns floor(15.3) = 15 to ceil(45.3) = 46, 31 wide.
    const int x0 = static_cast<int>(std::floor(bounds.x * k)), y0 = static_cast<int>(std::floor(bounds.y * k));
    const int x1 = static_cast<int>(std::ceil((bounds.x + bounds.width) * k));
    const int y1 = static_cast<int>(std::ceil((bounds.y + bounds.height) * k));
    if (x1 <= x0 || y1 <= y0) return;
    Resources::Sprite& sprite = res_.sprites[slot];
    // A slot is repainted when it has no image, or a new key, or moved; with the same key and
    // position its kept pixels are only blitted.
    if (sprite.surface == nullptr || sprite.key != key || sprite.x0 != x0 || sprite.y0 != y0) {
      // An image of the right size is reused; otherwise it is replaced.
      if (sprite.surface != nullptr && (cairo_image_surface_get_width(sprite.surface) != x1 - x0 ||
                                        cairo_image_surface_get_height(sprite.surface) != y1 - y0)) {
        cairo_surface_destroy(sprite.surface);
        sprite.surface = nullptr;
      }
      if (sprite.surface == nullptr) {
        sprite.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
      }
      cairo_t* cr = cairo_create(sprite.surface);
      // Cleared to transparent, since the slot keeps its previous pixels.
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      // The layer context maps panel pixels onto the layer's image, whose top left is device pixel
      // (x0, y0).
      cairo_translate(cr, -x0, -y0);
      cairo_scale(cr, k, k);
      // Until painted, the slot holds nothing valid (a nested layer may reuse the map).
      sprite.key = key;
      sprite.x0 = x0;
      sprite.y0 = y0;
      cairo_surface_t* surface = sprite.surface;
      // The extra reference keeps this image alive through the paint and the blit, even if a
      // nested call on the same slot replaces it.
      cairo_surface_reference(surface);
      {
        // The layer canvas gets the layer's origin so that shadow masks and direct box writes land
        // on its grid; its scope ends before its context is destroyed.
        CairoCanvas layer(cr, res_, x0, y0);
        paint(layer);
      }
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      blit(surface, x0, y0, replace);
      cairo_surface_destroy(surface);
      return;
    }
    blit(sprite.surface, x0, y0, replace);
  }

 private:
  // The image is placed in device pixels, relative to this canvas's origin. With `replace`, the
  // SOURCE operator copies the layer over what lies beneath, transparent pixels included, instead
  // of blending onto it.
  void blit(cairo_surface_t* surface, int x0, int y0, bool replace) {
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    if (replace) cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr_, surface, x0 - origin_x_, y0 - origin_y_);
    cairo_rectangle(cr_, x0 - origin_x_, y0 - origin_y_, cairo_image_surface_get_width(surface),
                    cairo_image_surface_get_height(surface));
    cairo_fill(cr_);
    cairo_restore(cr_);
  }

  void trace(std::span<const Point> points) {
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
  }

  static Rect bounds_of(std::span<const Point> points) {
    float x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (const Point& p : points) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
  }

  // The shadow colour everywhere inside the rounded bounds except under the blurred
  // rectangle moved by the offset: light falling in from the edges.
  void inset_shadow(const Shadow& s) {
    const double k = res_.scale;
    const Rect& b = s.bounds;
    const int x0 = static_cast<int>(std::floor(b.x * k)), y0 = static_cast<int>(std::floor(b.y * k));
    const int x1 = static_cast<int>(std::ceil((b.x + b.width) * k)), y1 = static_cast<int>(std::ceil((b.y + b.height) * k));
    const double sigma = s.blur * k / 2;
    const int pad = static_cast<int>(std::ceil(3 * sigma)) + 1;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, x1 - x0 + 2 * pad, y1 - y0 + 2 * pad);
    cairo_t* cr = cairo_create(mask);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    // The mask's pixel (pad, pad) is device pixel (x0, y0), so the offset shape is drawn in panel
    // pixels at the surface's scale.
    cairo_translate(cr, pad - x0, pad - y0);
    cairo_scale(cr, k, k);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    rounded_rect(cr, b.x + s.dx, b.y + s.dy, b.width, b.height, s.radius);
    cairo_fill(cr);
    cairo_destroy(cr);
    blur_a8(mask, sigma);
    cairo_save(cr_);
    rounded_rect(cr_, b.x, b.y, b.width, b.height, s.radius);
    cairo_clip(cr_);
    cairo_identity_matrix(cr_);
    set_colour(cr_, s.colour);
    cairo_mask_surface(cr_, mask, x0 - pad - origin_x_, y0 - pad - origin_y_);
    cairo_restore(cr_);
    cairo_surface_destroy(mask);
  }

  cairo_t* cr_;
  Resources& res_;
  int origin_x_, origin_y_;
  // Whether each clip in force is rounded; the fast box path knows only rectangles.
  std::vector<bool> clip_rounded_;
  // The number of `true` entries in `clip_rounded_`.
  int rounded_clips_ = 0;
  // While a frame paints only where it changed: those device rectangles.
  std::span<const PixelRect> frame_clip_;
};

// The surface's own canvas: paints through the Cairo canvas, and paints a frame only where
// it differs from the last one. What it paints outside a frame makes the next frame whole.
class SurfaceCanvas final : public Canvas {
 public:
  // `whole_` is the image's whole device area, the damage of a frame that must repaint everything.
  SurfaceCanvas(CairoCanvas& canvas, Resources& res, int width, int height)
      : canvas_(canvas), res_(res), whole_{0, 0, width, height} {}

  // `paint` runs twice: once into the recorder, measuring text with the real canvas, and once on
  // the canvas, so it must draw the same both times. The damage is compared with the last frame,
  // or is the whole image when there is none. An empty damage paints nothing, and several
  // rectangles are painted one at a time.
  void frame(const std::function<void(Canvas&)>& paint) override {
    FrameRecorder recorder(
        res_.scale, [this](std::string_view text, const Font& font) { return canvas_.text_width(text, font); },
        [this](std::string_view text, const Font& font, Point origin, float line_height) {
          return canvas_.text_ink(text, font, origin, line_height);
        });
    paint(recorder);
    std::vector<FrameItem> items = recorder.take();
    const std::vector<PixelRect> damage = last_ ? frame_damage(*last_, items, whole_) : std::vector{whole_};
    last_.reset();  // until this frame is painted
    if (damage.size() == 1 && damage.front() == whole_) {
      paint(canvas_);
    } else if (!damage.empty()) {
      for (const PixelRect& r : damage) canvas_.paint_within(std::span(&r, 1), paint);
    }
    last_ = std::move(items);
  }

  void quad(const Quad& q) override { touched().quad(q); }
  void shadow(const Shadow& s) override { touched().shadow(s); }
  void push_clip(const Rect& r, float radius) override { touched().push_clip(r, radius); }
  void pop_clip() override { touched().pop_clip(); }
  void fill_boxes(std::span<const Box> boxes) override { touched().fill_boxes(boxes); }
  void fill_path(std::span<const Point> p, const Fill& f) override { touched().fill_path(p, f); }
  void stroke_path(std::span<const Point> p, float w, const Fill& f) override { touched().stroke_path(p, w, f); }
  float text_width(std::string_view text, const Font& font) override { return canvas_.text_width(text, font); }
  void text(std::string_view text, Point origin, const Font& font, float line_height, Colour colour) override {
    touched().text(text, origin, font, line_height, colour);
  }
  void cached(std::uint32_t slot, std::uint64_t key, const Rect& bounds, const std::function<void(Canvas&)>& paint,
              bool replace) override {
    touched().cached(slot, key, bounds, paint, replace);
  }

 private:
  // Any drawing outside `frame` changes pixels the last frame's record does not describe, so the
  // record is dropped and the next frame repaints the whole image.
  CairoCanvas& touched() {
    last_.reset();
    return canvas_;
  }

  CairoCanvas& canvas_;
  Resources& res_;
  PixelRect whole_;
  // What the last frame painted; none when the pixels may have changed since.
  std::optional<std::vector<FrameItem>> last_;
};

struct PanelSurface::Impl {
  Resources resources;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::unique_ptr<CairoCanvas> cairo_canvas;
  std::unique_ptr<SurfaceCanvas> canvas;

  // Resources are built first and destroyed last, since both canvases refer to them.
  explicit Impl(float scale) : resources(scale) { build(); }
  ~Impl() { release(); }

  // The image is the panel size times the scale, rounded up: at scale 1.25, 1025 x 538. The
  // context's scale lets drawing use panel pixels.
  void build() {
    const float k = resources.scale;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(kPanelWidth * k)),
                                         static_cast<int>(std::ceil(kPanelHeight * k)));
    cr = cairo_create(surface);
    cairo_scale(cr, k, k);
    cairo_canvas = std::make_unique<CairoCanvas>(cr, resources, 0, 0);
    canvas = std::make_unique<SurfaceCanvas>(*cairo_canvas, resources, cairo_image_surface_get_width(surface),
                                             cairo_image_surface_get_height(surface));
  }

  // The canvases go before the context they draw on, and the context before its image.
  void release() {
    canvas.reset();
    cairo_canvas.reset();
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
    cr = nullptr;
    surface = nullptr;
  }
};

// The scale is brought into 0.25 .. 8 first; one that is not a finite positive number becomes 1.
PanelSurface::PanelSurface(float scale) : impl_(std::make_unique<Impl>(sane_scale(scale))) {}
PanelSurface::~PanelSurface() = default;

int PanelSurface::width() const { return cairo_image_surface_get_width(impl_->surface); }
int PanelSurface::height() const { return cairo_image_surface_get_height(impl_->surface); }
int PanelSurface::stride() const { return cairo_image_surface_get_stride(impl_->surface); }
float PanelSurface::scale() const { return impl_->resources.scale; }

const std::uint8_t* PanelSurface::pixels() const {
  // Pending drawing is flushed so the bytes handed out are up to date.
  cairo_surface_flush(impl_->surface);
  return cairo_image_surface_get_data(impl_->surface);
}

Canvas& PanelSurface::canvas() { return *impl_->canvas; }

// A change of scale rebuilds the image, the canvases and every cache; the new canvas has no last
// frame, so the next frame repaints the whole image.
void PanelSurface::set_scale(float scale) {
  scale = sane_scale(scale);
  if (scale == impl_->resources.scale) return;
  impl_->release();
  impl_->resources.drop_caches();
  impl_->resources.scale = scale;
  impl_->resources.apply_scale();
  impl_->build();
}

bool PanelSurface::write_png(const std::string& path) const {
  cairo_surface_flush(impl_->surface);
  // False on any Cairo failure to write the file.
  return cairo_surface_write_to_png(impl_->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

const std::string& PanelSurface::font_error() const { return impl_->resources.font_error; }

}  // namespace mv::platform
