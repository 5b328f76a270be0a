// What a recorded frame says changed since the last one.

#include "platform/frame_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace mv::platform {
namespace {

// The drawing surface in device pixels as x0, y0, x1, y1. Damage is clipped to it, and damage
// covering the whole frame comes back as exactly this rectangle.
constexpr PixelRect kSurface{0, 0, 820, 430};

// Sorts by top, then left, then bottom, then right, so a comparison does not depend on the order
// in which frame_damage lists its rectangles.
std::vector<PixelRect> sorted(std::vector<PixelRect> rects) {
  std::sort(rects.begin(), rects.end(), [](const PixelRect& a, const PixelRect& b) {
    return std::tie(a.y0, a.x0, a.y1, a.x1) < std::tie(b.y0, b.x0, b.y1, b.x1);
  });
  return rects;
}

// Each case gives the items of the previous and current frame and the damage expected. A changed
// second field at the same bounds counts as a change. In the text case, ring {595,45,805,255}
// overlaps label {640,248,760,264}, which is whole, so the damage grows to {595,45,805,264}. The
// overlapping case joins {10,10,20,20} and {15,12,30,22} into {10,10,30,22}.
TEST(FrameDamage, IsWhereOpsChanged) {
  const FrameItem layer{{0, 0, 820, 430}, 1};
  const FrameItem scope{{37, 153, 563, 316}, 2};
  const FrameItem ring{{595, 45, 805, 255}, 3};
  const FrameItem label{{640, 248, 760, 264}, 4, true};
  struct Case {
    const char* what;
    std::vector<FrameItem> before, now;
    std::vector<PixelRect> damage;
  };
  const Case cases[] = {
      {"the same frame", {layer, scope, ring}, {layer, scope, ring}, {}},
      {"one op changed", {layer, scope, ring}, {layer, {scope.bounds, 9}, ring}, {scope.bounds}},
      {"an op moved: old and new place",
       {layer, {{10, 10, 20, 20}, 5}},
       {layer, {{100, 10, 110, 20}, 5}},
       {{10, 10, 20, 20}, {100, 10, 110, 20}}},
      {"overlapping places become one",
       {layer, {{10, 10, 20, 20}, 5}},
       {layer, {{15, 12, 30, 22}, 5}},
       {{10, 10, 30, 22}}},
      {"two changes far apart", {layer, scope, ring}, {layer, {scope.bounds, 8}, {ring.bounds, 9}},
       {ring.bounds, scope.bounds}},
      {"a text the change cuts through is taken whole",
       {layer, {ring.bounds, 3}, label},
       {layer, {ring.bounds, 9}, label},
       {{595, 45, 805, 264}}},
      {"ops off the surface are cut to it", {layer, {{-50, 400, 30, 500}, 1}}, {layer, {{-50, 400, 30, 500}, 2}},
       {{0, 400, 30, 430}}},
      {"frames that do not line up", {layer, scope}, {layer, scope, ring}, {kSurface}},
      {"the first frame", {}, {layer}, {kSurface}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(frame_damage(c.before, c.now, kSurface)), sorted(c.damage)) << c.what;
  }
}

// Forty 5-pixel-wide changes start 20 pixels apart, the last ending at 19*... no: at 20*39+5 =
// 785. They come back as their single bounding box {0,10,785,15} rather than forty rectangles.
TEST(FrameDamage, ManyScatteredChangesBecomeOneRectangle) {
  std::vector<FrameItem> before, now;
  for (int i = 0; i < 40; ++i) {
    const PixelRect r{20 * i, 10, 20 * i + 5, 15};
    before.push_back({r, 1});
    now.push_back({r, 2});
  }
  EXPECT_EQ(frame_damage(before, now, kSurface), (std::vector<PixelRect>{{0, 10, 785, 15}}));
}

// The recorder gives each op the device pixels it may reach, at the surface's scale.
TEST(FrameRecorder, BoundsCoverWhatOpsMayTouch) {
  // Scale 2, a text measure that always gives 10, and a layout box at the origin that is 10 wide
  // and one line high. The bounds below follow from these values.
  FrameRecorder recorder(
      2, [](std::string_view, const Font&) { return 10.0f; },
      [](std::string_view, const Font&, Point origin, float line_height) {
        return Rect{origin.x, origin.y, 10, line_height};
      });
  recorder.quad({.bounds = {10.25f, 20, 5, 5}});
  recorder.shadow({.bounds = {100, 100, 10, 4}, .dy = 3, .blur = 6});
  const Point zigzag[] = {{0, 0}, {10, 5}};
  recorder.stroke_path(zigzag, 1.5f, Fill::solid({1, 1, 1, 1}));
  recorder.text("M1", {40, 322}, {FontFamily::Mono, 11, 700}, 13.2f, {1, 1, 1, 1});
  recorder.cached(3, 77, {24, 46, 552, 300}, [](Canvas&) { FAIL() << "a recorded layer is not painted"; }, false);
  const std::vector<FrameItem> items = recorder.take();
  ASSERT_EQ(items.size(), 5u);
  // {10.25,20,5,5} at scale 2 spans 20.5..30.5 by 40..50. Rounded out that is 20..31, and with the
  // one-pixel edge it becomes 19..32 by 39..51.
  EXPECT_EQ(items[0].bounds, (PixelRect{19, 39, 32, 51}));  // one pixel of edge around
  // The box at scale 2, moved by dy 3 → 6, is {200,206,220,214}. The result reaches 20 device
  // pixels beyond it on every side.
  EXPECT_EQ(items[1].bounds, (PixelRect{180, 186, 240, 234}));  // moved, and three deviations of blur
  // The path spans 0..20 by 0..10 at scale 2. Twice the 1.5 width is 6 device pixels, and with one
  // pixel of edge the margin is 7.
  EXPECT_EQ(items[2].bounds, (PixelRect{-7, -7, 27, 17}));     // miter joins reach twice the width
  // The layout box {40,322,10,13.2} at scale 2 is 80..100 by 644..670.4. It is rounded out and
  // widened by 2 on each side.
  EXPECT_EQ(items[3].bounds, (PixelRect{78, 642, 102, 673}));  // the ink, with room for hinting
  // A cached layer's bounds are its rectangle times 2 with no margin: (24+552)*2 = 1152 and
  // (46+300)*2 = 692.
  EXPECT_EQ(items[4].bounds, (PixelRect{48, 92, 1152, 692}));
  EXPECT_TRUE(items[0].whole && items[2].whole && items[3].whole);
  EXPECT_FALSE(items[1].whole || items[4].whole);
}

}  // namespace
}  // namespace mv::platform
