/*
 * Checks the drawing helpers: colour mixing and the scope colour stops, and the quads, shadows,
 * texts and paths that draw_tag, draw_section_label, draw_button and draw_knob record on a
 * RecordingCanvas. Expected sizes are worked out from the canvas's own text_width, so they follow
 * whatever widths it reports; one test shrinks em_per_char to force a very narrow text. Knob tests
 * also check the radius-scaled widths and rim segment counts, and point_at, whose
 * clockwise-from-up convention the other geometry uses.
 */
#include "panel/drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panel/palette.h"
#include "recording_canvas.h"

namespace mv::panel {
namespace {

using testing::PathOp;
using testing::RecordingCanvas;
using testing::TextOp;

// Each channel, alpha included, is compared within 1e-5 because mixing produces computed floats.
void expect_colour(Colour got, Colour want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 1e-5f) << what;
  EXPECT_NEAR(got.g, want.g, 1e-5f) << what;
  EXPECT_NEAR(got.b, want.b, 1e-5f) << what;
  EXPECT_NEAR(got.a, want.a, 1e-5f) << what;
}

TEST(MixColour, InterpolatesEveryChannelWithTClamped) {
  struct Case {
    Colour a, b;
    float t;
    Colour want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // mix = a + (b − a)·t on every channel, alpha too, with t clamped to 0..1 and NaN taken as 0.
  // For example 0x10 → 0x30 at 0.25 gives 0x10 + 0x20·0.25 = 0x18.
  const Case cases[] = {
      {BLACK, WHITE, 0.5f, {0.5f, 0.5f, 0.5f, 1}},
      {rgb(0x102030), rgb(0x304050), 0.25f, rgb(0x182838)},
      {BLACK, with_alpha(WHITE, 0), 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
      {BLACK, WHITE, -3, BLACK},
      {BLACK, WHITE, 7, WHITE},
      {BLACK, WHITE, nan, BLACK},
      {rgb(0x2D3239), BLACK, 0.3f, {0.7f * 0x2D / 255.0f, 0.7f * 0x32 / 255.0f, 0.7f * 0x39 / 255.0f, 1}},
  };
  for (const Case& c : cases) expect_colour(mix_colour(c.a, c.b, c.t), c.want, "mix");
}

TEST(ScopeColour, HitsEveryStopAndBlendsBetween) {
  struct Case {
    float level;
    Colour want;
  };
  // Stops sit at 0, 0.12, 0.35, 0.60, 0.82 and 1, and levels between them blend linearly, so 0.06
  // is halfway between the first two. Out-of-range levels clamp, and NaN gives the last stop,
  // unlike mix_colour, where NaN gives the first colour.
  const Case cases[] = {
      {0.0f, rgb(0x05080F)},
      {0.12f, rgb(0x0B1F3D)},
      {0.35f, rgb(0x0F6A8F)},
      {0.60f, rgb(0x2FD3C2)},
      {0.82f, rgb(0xFFC247)},
      {1.0f, rgb(0xFFF7E0)},
      {0.06f, mix_colour(rgb(0x05080F), rgb(0x0B1F3D), 0.5f)},
      {0.71f, mix_colour(rgb(0x2FD3C2), rgb(0xFFC247), 0.5f)},
      {-1.0f, rgb(0x05080F)},
      {2.0f, rgb(0xFFF7E0)},
      {std::numeric_limits<float>::quiet_NaN(), rgb(0xFFF7E0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    expect_colour(scope_colour(c.level), c.want, "scope");
  }
}

TEST(DrawTag, BoxIsTextWidthPlusMarginAndGlowsOnlyWhenActive) {
  for (const char* text : {"VHF", "CT 67.0", "SQL 9", "RX"}) {
    for (bool active : {false, true}) {
      RecordingCanvas canvas;
      draw_tag(canvas, 38, 56, text, active, ACCENT_CYAN, rgb(0x22303A));
      const float w = canvas.text_width(text, {FontFamily::Mono, 11, 700});
      const auto quads = canvas.all<Quad>();
      ASSERT_EQ(quads.size(), 1u);
      // The box is the text width plus 7.7 and the text is centred in it, 3.85 from the left edge.
      EXPECT_FLOAT_EQ(quads[0].bounds.width, w + 7.7f);
      EXPECT_FLOAT_EQ(quads[0].bounds.height, 14.85f);
      EXPECT_EQ(quads[0].border_width, 1);
      EXPECT_EQ(quads[0].border, active ? ACCENT_CYAN : rgb(0x22303A));
      const auto shadows = canvas.all<Shadow>();
      ASSERT_EQ(shadows.size(), active ? 1u : 0u);
      if (active) {
        // The glow is inset 1.65 from each side of the text, hence w − 3.3.
        EXPECT_FLOAT_EQ(shadows[0].bounds.x, 38 + (w + 7.7f) / 2 - w / 2 + 1.65f);
        EXPECT_FLOAT_EQ(shadows[0].bounds.width, w - 3.3f);
        EXPECT_NEAR(shadows[0].colour.a, 0.21f, 1e-6f);
      }
      const auto texts = canvas.all<TextOp>();
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_FLOAT_EQ(texts[0].origin.x, 38 + (w + 7.7f) / 2 - w / 2);  // centred
      EXPECT_FLOAT_EQ(texts[0].origin.y, 56.55f);
      EXPECT_FLOAT_EQ(texts[0].line_height, 13.2f);
    }
  }
}

TEST(DrawTag, TinyTextKeepsAOnePixelGlow) {
  RecordingCanvas canvas;
  canvas.em_per_char = 0.1f;
  draw_tag(canvas, 0, 0, "I", true, ACCENT_GREEN, BLACK);
  // At this size w − 3.3 is negative, and the glow width is held at 1.
  EXPECT_FLOAT_EQ(canvas.all<Shadow>()[0].bounds.width, 1);
}

TEST(DrawSectionLabel, RulesStopShortOfTheText) {
  RecordingCanvas canvas;
  draw_section_label(canvas, 24, 236, "TRANSMISIÓN", rgb(0x6A7480));
  const float w = canvas.text_width("TRANSMISIÓN", {FontFamily::Sans, 8.5f, 700});
  // The gap is centred on 130, midway between 24 and 236, and reaches half the text width plus 5
  // to each side.
  const float g = (w + 10) / 2;
  const auto quads = canvas.all<Quad>();
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_FLOAT_EQ(quads[0].bounds.width, 130 - g - 24);
  EXPECT_FLOAT_EQ(quads[1].bounds.x, 130 + g);
  // Quads 0 and 1 are the rules on either side of the text and 2 and 3 the end ticks; the right
  // tick starts at 235, just inside 236.
  EXPECT_FLOAT_EQ(quads[1].bounds.x + quads[1].bounds.width, 236);
  EXPECT_FLOAT_EQ(quads[3].bounds.x, 235);
  EXPECT_EQ(canvas.all<TextOp>()[0].font.family, FontFamily::Sans);

  RecordingCanvas narrow;
  draw_section_label(narrow, 100, 110, "A LONG LABEL", WHITE);
  // When the text is wider than the span, both rules are dropped.
  EXPECT_EQ(narrow.all<Quad>().size(), 2u);  // only the end ticks
}

TEST(DrawButton, PressedFaceMovesDownAndLampFollows) {
  const Rect rect{246, 368, 54, 42};
  for (bool pressed : {false, true}) {
    RecordingCanvas canvas;
    // Pressing moves the face down 1.5. The lamp glow is centred across the button (246 + 54/2 −
    // 9) and sits 7 below the face top.
    draw_button(canvas, rect, "M1", pressed, Lamp::lit(ACCENT_AMBER), 12);
    const float top = pressed ? 369.5f : 368;
    const auto shadows = canvas.all<Shadow>();
    ASSERT_EQ(shadows.size(), 1u);
    EXPECT_FLOAT_EQ(shadows[0].bounds.x, 246 + 27 - 9);
    EXPECT_FLOAT_EQ(shadows[0].bounds.y, top + 7);
    const auto texts = canvas.all<TextOp>();
    EXPECT_EQ(texts[0].colour, pressed ? rgb(0x8F99A4) : rgb(0xB4BDC7));
    EXPECT_FLOAT_EQ(texts[0].origin.y, top + 40.5f / 2 - 7.2f + 4);
    // A lit lamp adds two quads to the six of a lampless button; pressing drops the base quad.
    EXPECT_EQ(canvas.all<Quad>().size(), pressed ? 7u : 8u);  // no base quad when pressed
  }
  RecordingCanvas off;
  draw_button(off, rect, "M1", false, Lamp::off(ACCENT_AMBER), 12);
  EXPECT_TRUE(off.all<Shadow>().empty());
  RecordingCanvas none;
  draw_button(none, rect, "PASO", false, Lamp::none(), 12);
  EXPECT_EQ(none.all<Quad>().size(), 6u);  // bezel, edge, base, face, outline, highlight
}

TEST(Knob, GeometryFollowsTheRadius) {
  struct Case {
    float radius;
    float tick_width, marker_width;
    unsigned rim_segments;
  };
  // The table fits tick width 0.045·R in 0.8..2.2, marker width 0.09·R in 1.5..3.5, and rim
  // segments round(0.55·R) in 4..96. For example R = 25 gives 1.125, 2.25 and 13.75 → 14, and R =
  // 80 caps the widths while 0.55·80 gives 44.
  const Case cases[] = {
      {80, 2.2f, 3.5f, 44},
      {25, 1.125f, 2.25f, 14},
      {10, 0.8f, 1.5f, 6},
      {2, 0.8f, 1.5f, 4},
      {400, 2.2f, 3.5f, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    EXPECT_FLOAT_EQ(knob_tick_width(c.radius), c.tick_width);
    EXPECT_FLOAT_EQ(knob_marker_width(c.radius), c.marker_width);
    EXPECT_EQ(knob_rim_segments(c.radius), c.rim_segments);
  }
}

TEST(Knob, TicksTurnWithTheKnobAndTheMarkerPointsAlongTheAngle) {
  const KnobStyle style{.marker_colour = ACCENT_CYAN, .tick_count = 72, .cap_ratio = 0.8f, .dot_marker = true,
                        .dimple = true};
  const float angle = 0.5f;
  RecordingCanvas canvas;
  draw_knob(canvas, 700, 150, 80, angle, style);
  const auto paths = canvas.all<PathOp>();
  // With a dot marker the only paths are the 72 ticks and the rim. The first tick starts at 0.84·R
  // along the knob angle, so the ticks turn with it.
  ASSERT_EQ(paths.size(), 72u + 1u);  // ticks, rim
  const Point inner = point_at(700, 150, 0.84f * 80, angle);
  EXPECT_NEAR(paths[0].points[0].x, inner.x, 1e-4f);
  EXPECT_NEAR(paths[0].points[0].y, inner.y, 1e-4f);
  // 44 rim segments at R = 80 need 45 points.
  EXPECT_EQ(paths.back().points.size(), 45u);
  // Rim from 207 to 333 degrees off the x axis, y downwards: the upper arc.
  EXPECT_NEAR(paths.back().points.front().x, 700 + 79.2f * std::cos(3.6128316f), 1e-3f);
  EXPECT_LT(paths.back().points[22].y, 150 - 79);
  // The dot sits at 0.9 R along the angle; its glow is a square of half side 0.06 R.
  const auto quads = canvas.all<Quad>();
  const Quad& dot = quads.back();
  const Point m = point_at(700, 150, 72, angle);
  EXPECT_NEAR(dot.bounds.x + dot.bounds.width / 2, m.x, 1e-3f);
  EXPECT_NEAR(dot.bounds.y + dot.bounds.height / 2, m.y, 1e-3f);
  // The dot's half side is 0.055·R = 4.4; its glow's is 0.06·R = 4.8.
  EXPECT_FLOAT_EQ(dot.bounds.width, 2 * 4.4f);
  EXPECT_FLOAT_EQ(canvas.all<Shadow>().back().bounds.width, 2 * 4.8f);

  RecordingCanvas pointer;
  // Without a dot the marker is a line as wide as knob_marker_width(25) = 2.25. It starts at a
  // quarter of the cap radius, 0.7·25 = 17.5, and ends at 0.92·R = 23, straight up at angle 0.
  draw_knob(pointer, 622, 300, 25, 0, {.marker_colour = WHITE, .tick_count = 28, .cap_ratio = 0.7f});
  const auto line = pointer.all<PathOp>().back();
  EXPECT_FLOAT_EQ(line.width, 2.25f);
  EXPECT_NEAR(line.points[0].y, 300 - 0.25f * 17.5f, 1e-4f);
  EXPECT_NEAR(line.points[1].y, 300 - 23, 1e-4f);
  EXPECT_NEAR(line.points[1].x, 622, 1e-4f);
}

TEST(PointAt, MeasuresClockwiseFromStraightUp) {
  const float pi = 3.1415927f;
  struct Case {
    float angle;
    Point want;
  };
  // x = cx + r·sin a and y = cy − r·cos a, with y growing downwards, so angle 0 points up and π/2
  // points right.
  const Case cases[] = {{0, {0, -10}}, {pi / 2, {10, 0}}, {pi, {0, 10}}, {-pi / 2, {-10, 0}}};
  for (const Case& c : cases) {
    const Point p = point_at(0, 0, 10, c.angle);
    EXPECT_NEAR(p.x, c.want.x, 1e-5f);
    EXPECT_NEAR(p.y, c.want.y, 1e-5f);
  }
}

}  // namespace
}  // namespace mv::panel
