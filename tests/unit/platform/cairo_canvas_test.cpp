// The Cairo canvas against its own pixels: gradients by CSS angle, inner borders, shadows,
// clips, the fast box path and cached layers.

#include "platform/cairo_canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame_record.h"
#include "platform/panel_fonts.h"

namespace mv::platform {
namespace {


struct Argb {
  int a, r, g, b;
};

Argb at(const PanelSurface& s, float x, float y) {
  const int px = static_cast<int>(std::floor(x * s.scale())), py = static_cast<int>(std::floor(y * s.scale()));
  const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(s.pixels() + py * s.stride())[px];
  return {static_cast<int>(v >> 24), static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF),
          static_cast<int>(v & 0xFF)};
}

// The largest difference of any channel of any pixel between two surfaces.
int max_difference(const PanelSurface& a, const PanelSurface& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const std::uint32_t*>(a.pixels() + y * a.stride());
    const auto* rb = reinterpret_cast<const std::uint32_t*>(b.pixels() + y * b.stride());
    for (int x = 0; x < a.width(); ++x)
      for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>(ra[x] >> shift & 0xFF) - static_cast<int>(rb[x] >> shift & 0xFF)));
  }
  return worst;
}

void clear(PanelSurface& s) {
  s.canvas().cached(999, 1, {0, 0, 820, 430}, [](Canvas&) {}, true);
}

TEST(CairoCanvas, GradientsFollowTheCssAngle) {
  PanelSurface s(1);
  const Colour red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  s.canvas().quad({.bounds = {0, 0, 100, 100}, .fill = Fill::linear(180, red, blue)});
  EXPECT_GT(at(s, 50, 1).r, 245);  // 180 degrees: stop 0 at the top
  EXPECT_GT(at(s, 50, 99).b, 245);
  s.canvas().quad({.bounds = {200, 0, 100, 100}, .fill = Fill::linear(135, red, blue)});
  EXPECT_GT(at(s, 201, 1).r, 245);  // 135 degrees: top left to bottom right
  EXPECT_GT(at(s, 299, 99).b, 245);
  const Argb middle = at(s, 250, 50);
  EXPECT_NEAR(middle.r, 128, 3);
  EXPECT_NEAR(middle.b, 128, 3);
}

TEST(CairoCanvas, BordersAreDrawnInsideTheBounds) {
  PanelSurface s(2);
  s.canvas().quad({.bounds = {10, 10, 40, 20}, .border_width = 2, .border = {0, 1, 0, 1}});
  EXPECT_EQ(at(s, 10.2f, 20).g, 255);
  EXPECT_EQ(at(s, 11.8f, 20).g, 255);
  EXPECT_EQ(at(s, 12.2f, 20).a, 0);    // a transparent fill: an outline
  EXPECT_EQ(at(s, 9.8f, 20).a, 0);     // nothing outside
  EXPECT_EQ(at(s, 49.8f, 20).g, 255);  // right edge inside x + width
}

TEST(CairoCanvas, ShadowsBlurAroundTheirOffsetBoundsAndInsetShadowsStayInside) {
  PanelSurface s(1);
  s.canvas().shadow({.bounds = {100, 100, 40, 40}, .radius = 4, .colour = {0, 0, 0, 1}, .dx = 0, .dy = 10, .blur = 8});
  EXPECT_GT(at(s, 120, 130).a, 240);          // the middle of the moved rectangle
  EXPECT_NEAR(at(s, 120, 110).a, 128, 25);    // its top edge is half covered
  EXPECT_GT(at(s, 120, 105).a, 0);            // blurred beyond the edge
  EXPECT_EQ(at(s, 120, 80).a, 0);             // but not three deviations out

  s.canvas().shadow({.bounds = {300, 100, 100, 100}, .radius = 8, .colour = {0, 0, 0, 0.9f}, .dy = 3, .blur = 14,
                     .inset = true});
  EXPECT_EQ(at(s, 350, 150).a, 0);      // clear in the middle
  EXPECT_GT(at(s, 350, 100.5f).a, 120);  // dark at the top edge, where the offset lets light in
  EXPECT_EQ(at(s, 350, 99).a, 0);       // and nothing outside the bounds
}

TEST(CairoCanvas, ClipsNestAndPop) {
  PanelSurface s(1);
  auto& c = s.canvas();
  c.push_clip({0, 0, 100, 100});
  c.push_clip({50, 50, 100, 100});
  c.quad({.bounds = {0, 0, 200, 200}, .fill = Fill::solid({1, 1, 1, 1})});
  c.pop_clip();
  EXPECT_EQ(at(s, 75, 75).a, 255);
  EXPECT_EQ(at(s, 25, 25).a, 0);
  EXPECT_EQ(at(s, 125, 75).a, 0);
  c.quad({.bounds = {0, 0, 200, 200}, .fill = Fill::solid({1, 0, 0, 1})});
  c.pop_clip();
  EXPECT_EQ(at(s, 25, 25).r, 255);
  EXPECT_EQ(at(s, 150, 150).a, 0);
  c.pop_clip();  // one too many: nothing to pop
  c.quad({.bounds = {300, 0, 10, 10}, .fill = Fill::solid({1, 1, 1, 1})});
  EXPECT_EQ(at(s, 305, 5).a, 255);
}

// A rounded clip cuts the corners off quads and boxes alike, and leaves the middle whole.
TEST(CairoCanvas, RoundedClipsCutTheCorners) {
  for (float scale : {1.0f, 2.0f}) {
    PanelSurface s(scale);
    auto& c = s.canvas();
    const Box box{{300, 100, 100, 40}, {0, 0, 1, 1}};
    c.push_clip({100, 100, 100, 40}, 10);
    c.quad({.bounds = {100, 100, 60, 40}, .fill = Fill::solid({1, 0, 0, 1})});
    c.pop_clip();
    c.push_clip(box.rect, 10);
    c.fill_boxes(std::span(&box, 1));
    c.pop_clip();
    for (float x : {100.0f, 300.0f}) {
      SCOPED_TRACE(testing::Message() << "x " << x << ", scale " << scale);
      EXPECT_EQ(at(s, x + 0.5f, 100.5f).a, 0);   // top-left corner
      EXPECT_EQ(at(s, x + 0.5f, 139.5f).a, 0);   // bottom-left corner
      EXPECT_EQ(at(s, x + 1.5f, 120).a, 255);    // the left edge between them
      EXPECT_EQ(at(s, x + 20, 100.5f).a, 255);   // the top edge past the curve
    }
    EXPECT_EQ(at(s, 399.5f, 100.5f).a, 0);  // the box's right corners too
    EXPECT_EQ(at(s, 159.5f, 100.5f).a, 255);  // the quad ends before the clip's right curve
  }
}

TEST(CairoCanvas, FastBoxesPaintWhatQuadsPaint) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> pos(0, 400), size(0.2f, 9), unit(0, 1);
  std::vector<Box> boxes;
  for (int i = 0; i < 600; ++i) {
    const float alpha = i % 3 == 0 ? unit(random) : 1.0f;
    boxes.push_back({{pos(random), pos(random), size(random), size(random)}, {unit(random), unit(random), unit(random), alpha}});
  }
  for (float scale : {1.0f, 2.0f, 1.5f}) {
    PanelSurface quads(scale), fast(scale);
    for (const Box& b : boxes) quads.canvas().quad({.bounds = b.rect, .fill = Fill::solid(b.colour)});
    fast.canvas().fill_boxes(boxes);
    // Cairo samples coverage on a grid; the fast path computes it exactly.
    EXPECT_LE(max_difference(quads, fast), 6) << scale;
  }
}

TEST(CairoCanvas, CachedLayersCopyWhatTheyPaintAndRepaintOnANewKey) {
  int painted = 0;
  auto paint = [&](Colour colour) {
    return [&painted, colour](Canvas& c) {
      ++painted;
      c.quad({.bounds = {10.5f, 10.25f, 50, 30}, .radius = 6, .fill = Fill::solid(colour)});
      c.shadow({.bounds = {20, 20, 10, 10}, .radius = 2, .colour = {0, 1, 0, 0.5f}, .blur = 5});
    };
  };
  for (float scale : {1.0f, 2.0f}) {
    PanelSurface direct(scale), layered(scale);
    paint({1, 0, 0, 0.8f})(direct.canvas());
    painted = 0;
    layered.canvas().cached(1, 42, {0, 0, 80, 60}, paint({1, 0, 0, 0.8f}));
    clear(layered);
    layered.canvas().cached(1, 42, {0, 0, 80, 60}, paint({1, 0, 0, 0.8f}));
    EXPECT_EQ(painted, 1);
    EXPECT_LE(max_difference(direct, layered), 1) << scale;
    layered.canvas().cached(1, 43, {0, 0, 80, 60}, paint({0, 0, 1, 1}));
    EXPECT_EQ(painted, 2);
    EXPECT_EQ(at(layered, 55, 35).b, 255);
  }
  // Replace takes the place of what was under the layer, transparent parts included.
  PanelSurface s(1);
  s.canvas().quad({.bounds = {0, 0, 100, 100}, .fill = Fill::solid({1, 1, 1, 1})});
  s.canvas().cached(2, 1, {0, 0, 50, 100}, [](Canvas&) {}, true);
  EXPECT_EQ(at(s, 25, 50).a, 0);
  EXPECT_EQ(at(s, 75, 50).a, 255);
}

TEST(CairoCanvas, TextIsCentredInItsLineBox) {
  PanelSurface s(2);
  auto& c = s.canvas();
  const Font font{FontFamily::Mono, 20, 700};
  c.text("HHHH", {100, 100}, font, 24, {1, 1, 1, 1});
  // Capitals sit inside the 24-high box, a little above its middle.
  int top = 1000, bottom = -1;
  for (float y = 96; y < 130; y += 0.5f) {
    for (float x = 100; x < 100 + c.text_width("HHHH", font); x += 0.5f) {
      if (at(s, x, y).a > 128) {
        top = std::min(top, static_cast<int>(y * 2));
        bottom = std::max(bottom, static_cast<int>(y * 2));
      }
    }
  }
  EXPECT_GE(top, 200);
  EXPECT_LE(bottom, 248);
  EXPECT_NEAR((bottom - top) / 2.0, 0.637 * 20, 1.5);  // cap height of the monospace face
  EXPECT_EQ(c.text_width("", font), 0);
}

// A frame of moving and changing things over a background layer that covers everything,
// with still things beside and under them that the changes cut through.
void paint_scene(Canvas& c, int frame) {
  const float f = static_cast<float>(frame);
  const bool odd = frame % 2 == 1;
  c.cached(1, 7, {0, 0, 820, 430}, [](Canvas& c) {
    c.quad({.bounds = {0, 0, 820, 430}, .fill = Fill::linear(135, {0.1f, 0.1f, 0.2f, 1}, {0.3f, 0.2f, 0.1f, 1})});
  }, true);
  // Still: a text, a shape, a stroke and a glow that the moving things reach into.
  c.text("SINTON\u00CDA \u00B7 PASO 12.5k", {100.3f, 97.5f}, {FontFamily::Mono, 10, 700}, 12, {0.4f, 0.5f, 0.6f, 1});
  c.quad({.bounds = {60.5f, 60.25f, 80, 30}, .radius = 6, .fill = Fill::solid({0.2f, 0.8f, 0.3f, 0.6f}),
          .border_width = 1, .border = {1, 1, 1, 0.5f}});
  const Point zigzag[] = {{40, 150}, {80, 130.5f}, {120, 170.25f}, {160, 128}, {200, 160}};
  c.stroke_path(zigzag, 1.4f, Fill::solid({0.2f, 0.9f, 1, 1}));
  c.shadow({.bounds = {250, 60, 40, 8}, .radius = 3, .colour = {1, 0.7f, 0.2f, 0.3f}, .blur = 6});
  // Moving and changing.
  c.quad({.bounds = {90 + 3.3f * f, 85 + 0.7f * f, 25, 14}, .radius = 2, .fill = Fill::solid({1, 0.3f, 0.2f, 0.7f})});
  c.text(odd ? "TX" : "RX", {130 + 1.25f * f, 120}, {FontFamily::Sans, 12, 600}, 14.4f, {0.9f, 0.9f, 0.2f, 1});
  const Point wave[] = {{30, 200}, {90, 190 - f}, {150, 205 + f}, {210, 195}};
  c.fill_path(wave, Fill::linear(180, {0, 1, 1, 0.3f}, {0, 1, 1, 0.1f}));
  c.shadow({.bounds = {300 + 2 * f, 120, 30, 6}, .radius = 3, .colour = {0.2f, 1, 0.5f, 0.4f}, .blur = 5.5f});
  std::vector<Box> boxes;
  for (int i = 0; i < 20; ++i) {
    const float v = static_cast<float>((i * 7 + frame) % 11) / 10;
    boxes.push_back({{40 + 10.4f * static_cast<float>(i), 230.5f + 0.3f * f, 10.9f, 2.4565f}, {v, 0.5f, 1 - v, 1}});
  }
  c.fill_boxes(boxes);
  c.push_clip({400, 50, 60 + 5 * f, 60}, odd ? 8 : 0);
  c.quad({.bounds = {380, 40, 120, 90}, .fill = Fill::solid({0.6f, 0.2f, 0.9f, 0.8f})});
  c.pop_clip();
  c.cached(2, frame / 3, {500, 200, 80, 40}, [frame](Canvas& c) {
    c.quad({.bounds = {502, 202, 76, 36}, .radius = 5, .fill = Fill::solid({static_cast<float>(frame / 3 % 3) / 2, 0.4f, 0.4f, 0.9f})});
  });
}

// A frame painted over the last one only where the two differ comes out as the same
// frame painted whole on a fresh surface, and a frame like the last one paints nothing.
TEST(CairoCanvas, FramesPaintedWhereTheyChangedMatchWholeFrames) {
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    PanelSurface kept(scale);
    for (int frame = 0; frame < 10; ++frame) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", frame " << frame);
      kept.canvas().frame([&](Canvas& c) { paint_scene(c, frame); });
      PanelSurface fresh(scale);
      fresh.canvas().frame([&](Canvas& c) { paint_scene(c, frame); });
      EXPECT_EQ(max_difference(kept, fresh), 0);
    }
  }
  PanelSurface s(1);
  int painted = 0;
  const auto count = [&](Canvas& c) {
    if (dynamic_cast<FrameRecorder*>(&c) == nullptr) ++painted;
    paint_scene(c, 4);
  };
  s.canvas().frame(count);
  EXPECT_EQ(painted, 1);
  s.canvas().frame(count);
  EXPECT_EQ(painted, 1);
  // Something drawn outside a frame: the next frame is painted whole again.
  s.canvas().quad({.bounds = {0, 0, 10, 10}, .fill = Fill::solid({1, 1, 1, 1})});
  s.canvas().frame(count);
  EXPECT_EQ(painted, 2);
  EXPECT_EQ(at(s, 5, 5).r, at(s, 15, 5).r);
}

// One of the panel's font files, read with FreeType in its own design units.
class FontFile {
 public:
  explicit FontFile(std::string_view name) {
    FT_Init_FreeType(&library_);
    for (const char* file : panel_font_files()) {
      if (std::string_view(file).ends_with(name)) FT_New_Face(library_, file, 0, &face_);
    }
  }
  ~FontFile() {
    if (face_ != nullptr) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;

  bool loaded() const { return face_ != nullptr; }

  struct Ink {
    double advance, left, right;  // pixels at `size`; left and right of the ink from the pen
  };
  // The sum of the glyphs' advances, and where the first glyph's ink begins and the last
  // one's ends, for the UTF-8 text at a size in pixels.
  Ink line(std::string_view utf8, double size) const {
    const double k = size / face_->units_per_EM;
    Ink ink{0, 0, 0};
    bool first = true;
    for (std::size_t i = 0; i < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      char32_t c = lead;
      std::size_t n = 1;
      if (lead >= 0xE0) {
        c = (lead & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F), n = 3;
      } else if (lead >= 0xC0) {
        c = (lead & 0x1F) << 6 | (utf8[i + 1] & 0x3F), n = 2;
      }
      i += n;
      FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE);
      const FT_Glyph_Metrics& m = face_->glyph->metrics;
      if (first) ink.left = static_cast<double>(m.horiBearingX) * k;
      first = false;
      ink.right = ink.advance + static_cast<double>(m.horiBearingX + m.width) * k;
      ink.advance += static_cast<double>(face_->glyph->advance.x) * k;
    }
    return ink;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// The first and last column (in panel pixels) with ink in a row band of the surface.
std::pair<float, float> ink_columns(const PanelSurface& s, float x0, float x1, float y0, float y1) {
  float left = 1e9f, right = -1e9f;
  const float step = 1.0f / s.scale();
  for (float y = y0; y < y1; y += step) {
    for (float x = x0; x < x1; x += step) {
      if (at(s, x, y).a > 96) left = std::min(left, x), right = std::max(right, x + step);
    }
  }
  return {left, right};
}

// Texts are laid out on the font's own advances, unrounded: the measured width is the
// sum of the advances, and the glyphs are drawn where those advances put them.
TEST(CairoCanvas, TextIsLaidOutOnTheFontsAdvances) {
  struct Case {
    std::string_view text;
    FontFamily family;
    float size;
    std::string_view file;
  };
  const Case cases[] = {
      {"ERROR AL ACTUALIZAR \u00B7 REINTENTAR", FontFamily::Mono, 10, "Anonymous Pro B.ttf"},
      {"SQL 3", FontFamily::Mono, 11, "Anonymous Pro B.ttf"},
      {"SINTON\u00CDA \u00B7 PASO 12.5k", FontFamily::Mono, 10, "Anonymous Pro B.ttf"},
      {"146.5200", FontFamily::Mono, 13, "Anonymous Pro B.ttf"},
      {"TRANSMISI\u00D3N", FontFamily::Sans, 8.5f, "OpenSans-Bold.ttf"},
      {"CLIC DCHO", FontFamily::Sans, 8.5f, "OpenSans-Bold.ttf"},
  };
  for (const Case& c : cases) {
    FontFile font(c.file);
    ASSERT_TRUE(font.loaded()) << c.file;
    const FontFile::Ink want = font.line(c.text, c.size);
    for (float scale : {1.0f, 2.0f}) {
      SCOPED_TRACE(testing::Message() << c.text << " at " << c.size << " px, scale " << scale);
      PanelSurface s(scale);
      const Font f{c.family, c.size, 700};
      EXPECT_NEAR(s.canvas().text_width(c.text, f), want.advance, 0.5);
      s.canvas().text(c.text, {100, 100}, f, 1.2f * c.size, {1, 1, 1, 1});
      const auto [left, right] = ink_columns(s, 90, 140 + 2 * want.advance, 100, 100 + 1.2f * c.size);
      EXPECT_NEAR(left, 100 + want.left, 1.0);
      EXPECT_NEAR(right, 100 + want.right, 1.0);
    }
  }
}

}  // namespace
}  // namespace mv::platform
