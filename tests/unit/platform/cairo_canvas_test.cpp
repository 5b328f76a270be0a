// The Cairo canvas against its own pixels: gradients by CSS angle, inner borders, shadows,
// clips, the fast box path and cached layers.

#include "platform/cairo_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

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

}  // namespace
}  // namespace mv::platform
