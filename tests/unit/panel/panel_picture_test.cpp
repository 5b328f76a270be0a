// Renders the picture scenes with the real Cairo canvas and checks pixels that show the
// panel's geometry and colours. The PNG files stay in the build folder for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "panel/drawing.h"
#include "panel/palette.h"
#include "panel/panel_look.h"
#include "panel/readout.h"
#include "panel/render_radio.h"
#include "panel_scenes.h"
#include "platform/cairo_canvas.h"

namespace mv::panel {
namespace {

struct Rgb {
  int r, g, b;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb rgb_of(Colour c) {
  return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
          static_cast<int>(std::lround(c.b * 255))};
}

// Close to the colour within `tolerance` on every channel.
::testing::AssertionResult near(Rgb got, Rgb w, int tolerance) {
  if (std::abs(got.r - w.r) <= tolerance && std::abs(got.g - w.g) <= tolerance && std::abs(got.b - w.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << got << " is not within " << tolerance << " of " << w;
}
::testing::AssertionResult near(Rgb got, Colour want, int tolerance) { return near(got, rgb_of(want), tolerance); }

class Picture {
 public:
  explicit Picture(float scale) : surface_(scale) {}

  void paint(const std::string& name, const PanelSnapshot& snapshot) {
    paint_panel(surface_.canvas(), snapshot);
    std::filesystem::create_directories(MV_PICTURE_DIR);
    const std::string suffix = surface_.scale() == 1.0f ? "" : "@" + std::to_string(static_cast<int>(surface_.scale())) + "x";
    EXPECT_TRUE(surface_.write_png(std::string(MV_PICTURE_DIR) + "/" + name + suffix + ".png"));
  }

  // The pixel under the panel point (x, y), with its alpha taken out.
  Rgb at(float x, float y) const {
    const int px = static_cast<int>(std::floor(x * surface_.scale()));
    const int py = static_cast<int>(std::floor(y * surface_.scale()));
    const auto* row = reinterpret_cast<const std::uint32_t*>(surface_.pixels() + py * surface_.stride());
    const std::uint32_t v = row[px];
    const int a = static_cast<int>(v >> 24);
    if (a == 0) return {0, 0, 0};
    auto channel = [&](int shift) { return (static_cast<int>((v >> shift) & 0xFF) * 255 + a / 2) / a; };
    return {channel(16), channel(8), channel(0)};
  }
  Rgb at(Point p) const { return at(p.x, p.y); }

  // How many pixels inside the panel rectangle are within `tolerance` of the colour.
  int count(const Rect& r, Colour colour, int tolerance) const {
    int n = 0;
    const float step = 1.0f / surface_.scale();
    for (float y = r.y; y < r.y + r.height; y += step)
      for (float x = r.x; x < r.x + r.width; x += step) n += static_cast<bool>(near(at(x, y), colour, tolerance));
    return n;
  }

  platform::PanelSurface& surface() { return surface_; }

 private:
  platform::PanelSurface surface_;
};

const PanelSnapshot& scene(const std::string& name) {
  static const std::map<std::string, PanelSnapshot> scenes = [] {
    std::map<std::string, PanelSnapshot> m;
    for (auto& s : testing::panel_scenes()) m.emplace(s.name, s.snapshot);
    return m;
  }();
  return scenes.at(name);
}

// The centre of segment `segment` (0 = a ... 6 = g) of readout cell k.
Point segment_centre(std::size_t k, std::size_t segment) {
  const auto hex = segment_hexagons(readout_cell_x(k))[segment];
  Point c{};
  for (const Point& p : hex) c = {c.x + p.x / 6, c.y + p.y / 6};
  return c;
}

// The lamp bar's centre of a push button.
Point lamp_centre(const Rect& button, bool pressed) {
  return {button.x + button.width / 2, button.y + (pressed ? 1.5f : 0.0f) + 8.5f};
}

bool dark(Rgb c, int limit) { return c.r < limit && c.g < limit && c.b < limit; }

constexpr Colour kUnlitLed = rgb(0x1D232A);
constexpr Colour kTransmitLamp = rgb(0xFF3B30);

TEST(PanelSurface, SizesItselfToTheScaleAndUsesThePinnedFonts) {
  for (float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
    platform::PanelSurface surface(scale);
    EXPECT_EQ(surface.width(), static_cast<int>(std::ceil(820 * scale)));
    EXPECT_EQ(surface.height(), static_cast<int>(std::ceil(430 * scale)));
    EXPECT_GE(surface.stride(), surface.width() * 4);
    EXPECT_EQ(surface.font_error(), "");
  }
  platform::PanelSurface surface(1);
  surface.set_scale(2);
  EXPECT_EQ(surface.width(), 1640);
  platform::PanelSurface bad(std::nanf(""));
  EXPECT_EQ(bad.width(), 820);
  // The monospace face has Consolas's advance of 0.55 em at every scale.
  for (float scale : {1.0f, 2.0f}) {
    platform::PanelSurface s(scale);
    EXPECT_NEAR(s.canvas().text_width("SQL 5", {FontFamily::Mono, 11, 700}), 5 * 0.55f * 11, 0.5f);
    EXPECT_NEAR(s.canvas().text_width("SQL 5", {FontFamily::Mono, 11, 400}), 5 * 0.55f * 11, 0.5f);
    EXPECT_GT(s.canvas().text_width("TRANSMISIÓN", {FontFamily::Sans, 8.5f, 700}), 40);
  }
}

TEST(PanelPicture, OffShowsDarkRingRedPowerAndEmptyGlass) {
  Picture p(1);
  p.paint("off", scene("off"));
  for (std::size_t i = 10; i < 38; ++i) EXPECT_TRUE(near(p.at(led_position(i)), kUnlitLed, 10)) << "LED " << i;
  const Rgb ring = p.at(700, 287.8f);
  EXPECT_GT(ring.r, ring.g + 30) << ring;
  for (std::size_t k = 0; k < 10; ++k) EXPECT_TRUE(dark(p.at(segment_centre(k, 6)), 24)) << "cell " << k;
  EXPECT_TRUE(dark(p.at(300, 280), 24));
  // The dial's pointer is a dark line, not a cyan dot.
  EXPECT_EQ(p.count({600, 50, 200, 200}, ACCENT_CYAN, 40), 0);
}

TEST(PanelPicture, OnlineBusyLightsTheRingDigitsAndScope) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    Picture p(scale);
    const PanelSnapshot& s = scene("online_busy");
    p.paint("online_busy", s);
    const std::size_t lit = lit_led_count(s.rx_status.signal);
    ASSERT_EQ(lit, 34u);
    // The lowest LEDs lie in the dial's shadow, painted after the ring: cyan but darker.
    for (std::size_t i = 0; i < lit; ++i) {
      const Rgb led = p.at(led_position(i));
      EXPECT_TRUE(led.b > 150 && led.r < 90) << "LED " << i << " " << led;
      if (i >= 4) {
        EXPECT_TRUE(near(led, ACCENT_CYAN, 40)) << "LED " << i;
      }
    }
    for (std::size_t i = lit; i < kLedCount; ++i) EXPECT_LT(p.at(led_position(i)).b, 120) << "LED " << i;
    // " 146520000": the "1" lights b and c, leaves a as a ghost; the blank cell is all ghost.
    EXPECT_TRUE(near(p.at(segment_centre(1, 1)), ACCENT_AMBER, 16));
    EXPECT_TRUE(near(p.at(segment_centre(1, 2)), ACCENT_AMBER, 16));
    const Rgb ghost = p.at(segment_centre(1, 0));
    EXPECT_TRUE(dark(ghost, 80) && ghost.r > ghost.b) << ghost;
    EXPECT_TRUE(dark(p.at(segment_centre(0, 6)), 60));
    // Decimal point after "146" lit, after the first "5" not.
    EXPECT_TRUE(near(p.at(readout_cell_x(3) + 38.32f, 134.6f), ACCENT_AMBER, 16));
    EXPECT_TRUE(dark(p.at(readout_cell_x(4) + 38.32f, 134.6f), 80));
    // Four signal bars of five, RX lit.
    EXPECT_TRUE(near(p.at(453 + 7.2f * 3 + 2.6f, 64), ACCENT_CYAN, 24));
    EXPECT_TRUE(near(p.at(453 + 7.2f * 4 + 2.6f, 64), rgb(0x22303A), 16));
    EXPECT_TRUE(near(p.at(496.5f, 63), ACCENT_GREEN, 50));
    // The station's peak: a white-hot waterfall column and an amber marker above the trace.
    const Rgb hot = p.at(300 + 0.00524f * 12'500, 240);
    EXPECT_GT(hot.r, 200);
    EXPECT_GT(hot.g, 180);
    EXPECT_GT(p.count({345, 141, 45, 12}, ACCENT_AMBER, 40), 3);
    // M1 is the listened channel: its lamp is amber.
    EXPECT_TRUE(near(p.at(lamp_centre(layout::kMemory[0], false)), ACCENT_AMBER, 24));
    EXPECT_TRUE(near(p.at(lamp_centre(layout::kMemory[2], false)), rgb(0x5A4A2C), 24));
    EXPECT_TRUE(near(p.at(lamp_centre(layout::kMemory[1], false)), rgb(0x2B3035), 12));
  }
}

TEST(PanelPicture, ScanningFollowsTheScannedMemory) {
  Picture p(1);
  p.paint("scanning", scene("scanning"));
  EXPECT_TRUE(near(p.at(lamp_centre(layout::kScan, false)), ACCENT_GREEN, 24));
  EXPECT_TRUE(near(p.at(lamp_centre(layout::kMemory[2], false)), ACCENT_AMBER, 24));
  EXPECT_TRUE(near(p.at(lamp_centre(layout::kMemory[0], false)), rgb(0x5A4A2C), 24));
  // 145.500.000 from the scanned slot: cell 1 is "1", cell 3 "5" lights f but not b.
  EXPECT_TRUE(near(p.at(segment_centre(3, 5)), ACCENT_AMBER, 16));
  EXPECT_FALSE(near(p.at(segment_centre(3, 1)), ACCENT_AMBER, 60));
  // The tone of the scanned slot shows in the status row's CT tag (cyan).
  EXPECT_GT(p.count({110, 56, 60, 15}, ACCENT_CYAN, 50), 10);
}

TEST(PanelPicture, SessionScreensReplaceTheScope) {
  Picture p(1);
  p.paint("signed_out", scene("signed_out"));
  EXPECT_TRUE(near(p.at(180.5f, 255), ACCENT_CYAN, 60));
  EXPECT_GT(p.count({200, 188, 200, 24}, ACCENT_AMBER, 40), 20);
  EXPECT_LT(p.at(365.5f, 240).r, 40);  // no waterfall
  EXPECT_EQ(p.count({450, 318, 110, 16}, LABEL_DIM, 30), 0);  // no link indicator

  p.paint("checking", scene("checking"));
  EXPECT_GT(p.count({200, 188, 200, 24}, ACCENT_AMBER, 40), 20);
  EXPECT_FALSE(near(p.at(180.5f, 255), ACCENT_CYAN, 60));  // no button
}

TEST(PanelPicture, MenuHighlightsTheCursorRow) {
  Picture p(1);
  const PanelSnapshot& s = scene("menu");
  p.paint("menu", s);
  // 12 items, cursor on 9: rows show positions 4..9, the last one highlighted.
  const float highlighted_y = 174 + 22 * 5;
  const Rgb row = p.at(45, highlighted_y + 11);
  EXPECT_TRUE(row.r > row.b + 10) << row;  // the amber wash
  EXPECT_FALSE(p.at(45, 174 + 11).r > p.at(45, 174 + 11).b + 10);
  EXPECT_GT(p.count({46, highlighted_y + 3, 10, 16}, ACCENT_CYAN, 60), 2);   // the "›" mark
  EXPECT_GT(p.count({500, highlighted_y + 3, 52, 16}, ACCENT_CYAN, 60), 5);  // the value
  // Thumb at 174 + 4 * 132 / 12 = 218, 66 high.
  EXPECT_TRUE(near(p.at(563, 220), LABEL_DIM, 20));
  EXPECT_FALSE(near(p.at(563, 200), LABEL_DIM, 20));
  EXPECT_TRUE(near(p.at(lamp_centre(layout::kMenuButton, false)), ACCENT_CYAN, 24));
}

TEST(PanelPicture, TypedEntryShowsCyanDigitsAndCursor) {
  Picture p(1);
  p.paint("typed_entry", scene("typed_entry"));
  // "     1455_": cell 5 is "1", cell 9 the cursor (segment d only).
  EXPECT_TRUE(near(p.at(segment_centre(5, 1)), ACCENT_CYAN, 16));
  EXPECT_TRUE(near(p.at(segment_centre(9, 3)), ACCENT_CYAN, 16));
  EXPECT_FALSE(near(p.at(segment_centre(9, 6)), ACCENT_CYAN, 60));
  EXPECT_TRUE(near(p.at(readout_cell_x(7) + 38.32f, 134.6f), ACCENT_CYAN, 16));  // 145.
  EXPECT_GT(p.count({486, 120, 60, 17}, ACCENT_CYAN, 40), 10);  // "MHz ⏎"
}

TEST(PanelPicture, TransmittingLightsThePttLampAndTheRedRing) {
  Picture p(1);
  const PanelSnapshot& s = scene("transmitting");
  p.paint("transmitting", s);
  EXPECT_TRUE(near(p.at(lamp_centre(layout::kTransmit, true)), kTransmitLamp, 24));
  const std::size_t lit = lit_led_count(6 * s.mic_level);
  ASSERT_EQ(lit, 29u);
  for (std::size_t i = 0; i < lit; ++i) {
    const Rgb led = p.at(led_position(i));
    EXPECT_TRUE(led.r > 150 && led.g < 90) << "LED " << i << " " << led;
    if (i >= 4) {
      EXPECT_TRUE(near(led, ACCENT_RED, 40)) << "LED " << i;
    }
  }
  EXPECT_LT(p.at(led_position(lit)).r, 140);
  EXPECT_TRUE(near(p.at(segment_centre(1, 1)), rgb(0xFF7A5C), 16));
  EXPECT_TRUE(near(p.at(530.5f, 63), ACCENT_RED, 50));  // TX tag
  // MIC meter: round(0.6 * 16) = 10 green segments.
  EXPECT_TRUE(near(p.at(398.5f + 90 + 4, 328), ACCENT_GREEN, 16));
  EXPECT_TRUE(near(p.at(398.5f + 100 + 4, 328), rgb(0x16201C), 16));
  // No text over the meter's last segments, where the link indicator would stand.
  EXPECT_EQ(p.count({498, 318, 62, 16}, LABEL_DIM, 40), 0);
}

TEST(PanelPicture, UpdateBannerFillsWithProgress) {
  Picture p(1);
  p.paint("downloading", scene("downloading"));
  const float edge = 548 + 0.42f * 196;
  const Rgb filled = p.at(edge - 4, 31), empty = p.at(edge + 4, 31);
  EXPECT_GT(filled.b, empty.b + 15) << filled << " " << empty;
  EXPECT_GT(p.count({569, 17, 100, 12}, ACCENT_CYAN, 60), 10);

  p.paint("installing", scene("installing"));
  const Rgb end = p.at(735, 31);
  EXPECT_GT(end.r, end.b + 30) << end;  // amber fill to the end
}

// The progress fill stays inside the banner's rounded outline: the pixels just past its
// corners show the case, as they do without a banner.
TEST(PanelPicture, UpdateFillsKeepInsideTheBannersRoundedCorners) {
  Picture p(1);
  p.paint("no_banner", scene("online_busy"));
  const Point corners[] = {{549, 14}, {743, 14}, {549, 33}, {743, 33}};
  std::vector<Rgb> bare;
  for (Point c : corners) bare.push_back(p.at(c));
  for (const char* name : {"downloading", "installing"}) {
    p.paint(name, scene(name));
    const bool full = std::string_view(name) == "installing";
    for (std::size_t i = 0; i < std::size(corners); ++i) {
      if (!full && corners[i].x > 600) continue;  // 42 %: the right corners lie past the fill
      EXPECT_TRUE(near(p.at(corners[i]), bare[i], 1)) << name << " corner " << i;
    }
  }
}

// Whatever the banner says, even a release version longer than the banner holds, nothing
// of it is painted outside the banner: around it, over the window buttons and the case,
// the header looks as it does without a banner.
TEST(PanelPicture, UpdateBannerTextStaysInsideTheBanner) {
  const Rect banner{547, 12, 198, 23};  // its dark background, the banner's outer edge
  const Rect header{520, 7, 292, 36};   // down to the display's bezel, across both window buttons
  for (float scale : {1.0f, 2.0f}) {
    Picture p(scale);
    const auto around_banner = [&] {
      std::vector<std::pair<Point, Rgb>> pixels;
      const float step = 1.0f / scale;
      for (float y = header.y; y < header.y + header.height; y += step)
        for (float x = header.x; x < header.x + header.width; x += step) {
          const bool in_banner = x + step > banner.x && x < banner.x + banner.width && y + step > banner.y &&
                                 y < banner.y + banner.height;
          if (!in_banner) pixels.push_back({{x, y}, p.at(x, y)});
        }
      return pixels;
    };
    p.paint("header_without_banner", scene("online_busy"));
    const auto bare = around_banner();
    for (const char* name : {"update_long_version", "update_failed", "installing", "downloading"}) {
      p.paint(name, scene(name));
      const auto got = around_banner();
      ASSERT_EQ(got.size(), bare.size());
      int differing = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (near(got[i].second, bare[i].second, 2)) continue;
        if (++differing <= 3)
          ADD_FAILURE() << name << " @" << scale << "x at (" << got[i].first.x << ", " << got[i].first.y
                        << "): " << got[i].second << ", without a banner " << bare[i].second;
      }
      EXPECT_EQ(differing, 0) << name << " @" << scale << "x";
    }
  }
}

// Of the pixels that text inks in a rectangle, the share drawn part-way between the
// background and the text colour: the soft edges of smoothed glyphs. Glyphs drawn from
// 1-bit bitmaps have next to none.
double edge_share(const Picture& p, const Rect& r) {
  std::vector<int> levels;
  for (float y = r.y; y < r.y + r.height; ++y)
    for (float x = r.x; x < r.x + r.width; ++x) {
      const Rgb c = p.at(x, y);
      levels.push_back(c.r + c.g + c.b);
    }
  const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
  const double low = *lo + 0.3 * (*hi - *lo), high = *lo + 0.7 * (*hi - *lo);
  int edge = 0, core = 0;
  for (int v : levels) {
    edge += v > low && v < high;
    core += v >= high;
  }
  return edge + core == 0 ? 0.0 : static_cast<double>(edge) / (edge + core);
}

// Every text of the display and the header is smoothed at 1x, whatever its size: the
// monospace face's bitmap strikes (10 to 13 px) stay unused.
TEST(PanelPicture, SmallTextsAreSmoothAtOneTimes) {
  Picture p(1);
  auto& c = p.surface().canvas();
  const auto box = [&](std::string_view text, float x, float y, float size, float weight, Align align) {
    const float w = c.text_width(text, {FontFamily::Mono, size, weight});
    const float left = align == Align::Left ? x : align == Align::Centre ? x - w / 2 : x - w;
    return Rect{std::floor(left), y, std::ceil(w) + 1, kLineHeight * size};
  };
  // The status row's tags: "VHF", "PTT", "CT OFF", then "SQL 3" (inside its border).
  float tag_x = 38;
  for (const char* text : {"VHF", "PTT", "CT OFF"}) tag_x += c.text_width(text, {FontFamily::Mono, 11, 700}) + 14;
  const float sql_w = c.text_width("SQL 3", {FontFamily::Mono, 11, 700});
  struct Case {
    const char* scene;
    const char* what;
    Rect rect;
  };
  const Case cases[] = {
      {"online_busy", "tag SQL 3, 11 px", box("SQL 3", tag_x + tag_width(sql_w) / 2, 56.55f, 11, 700, Align::Centre)},
      {"online_busy", "model label, 12 px", box("TKR\u00B7Z3", 28, 16, 12, 700, Align::Left)},
      {"online_busy", "subtitle, 10 px", box("RECEPTOR DIGITAL", 84, 17, 10, 600, Align::Left)},
      {"online_busy", "bottom line, 11 px", box("PTT: BLOQ MAY\u00DAS", 300, 322, 11, 700, Align::Centre)},
      {"menu", "menu label, 13 px", box("MICR\u00D3FONO", 62, 177, 13, 700, Align::Left)},
  };
  for (const Case& k : cases) {
    p.paint("smooth_" + std::string(k.scene), scene(k.scene));
    EXPECT_GT(edge_share(p, k.rect), 0.15) << k.what;
  }
}

int differing_pixels(const platform::PanelSurface& a, const platform::PanelSurface& b) {
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const std::uint32_t*>(a.pixels() + y * a.stride());
    const auto* rb = reinterpret_cast<const std::uint32_t*>(b.pixels() + y * b.stride());
    for (int x = 0; x < a.width(); ++x) differing += ra[x] != rb[x];
  }
  return differing;
}

// A frame is painted only where it differs from the last one: the band scope moving on,
// the ring and the dial turning, the meter and lamps changing, a flash line ending and
// whole other screens all come out as they do painted whole on a fresh surface.
TEST(PanelPicture, FramesPaintedWhereTheyChangedMatchFramesPaintedWhole) {
  std::vector<PanelSnapshot> frames;
  PanelSnapshot s = scene("busiest");
  for (int i = 0; i < 6; ++i) {
    ScopeRow row = s.band_scope[static_cast<std::size_t>(i * 7) % s.band_scope.size()];
    std::rotate(row.begin(), row.begin() + 1 + i, row.end());
    s.band_scope.push_front(row);
    s.band_scope.pop_back();
    s.rx_status.signal = 0.3f + 0.1f * static_cast<float>(i);
    s.knob_angles[Knob::Dial] += 0.05f * static_cast<float>(i % 2);
    s.voice_transmitting = i >= 3;
    s.mic_level = 0.03f * static_cast<float>(i);
    if (i == 4) s.flash_message.reset();
    frames.push_back(s);
  }
  for (const char* name : {"menu", "downloading", "checking", "off", "online_busy"}) frames.push_back(scene(name));
  for (float scale : {1.0f, 2.0f}) {
    platform::PanelSurface kept(scale);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      paint_panel(kept.canvas(), frames[i]);
      platform::PanelSurface fresh(scale);
      paint_panel(fresh.canvas(), frames[i]);
      EXPECT_EQ(differing_pixels(kept, fresh), 0) << "scale " << scale << ", frame " << i;
    }
  }
}

TEST(PanelPicture, RepaintingTheSameSnapshotGivesTheSamePixels) {
  Picture first(1), second(1);
  first.paint("busiest", scene("busiest"));
  // Paint something else in between, so every cached layer is painted anew.
  second.paint("repaint_menu", scene("menu"));
  second.paint("busiest", scene("busiest"));
  ASSERT_EQ(first.surface().height(), second.surface().height());
  EXPECT_EQ(differing_pixels(first.surface(), second.surface()), 0);
}

}  // namespace
}  // namespace mv::panel
