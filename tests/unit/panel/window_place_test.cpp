/*
 * Checks window_origin, which picks a window's top-left corner from an optional saved origin and a
 * list of display rectangles, against a table of cases. The expected results imply an 820 by 430
 * window. The saved origin is kept when the window's centre lies on some display. Otherwise the
 * window is centred on the first display listed.
 */
#include "panel/window_place.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace mv::panel {
namespace {

using platform::ScreenRect;
using Origin = std::pair<float, float>;

struct PlaceCase {
  const char* name;
  std::optional<Origin> saved;
  std::vector<ScreenRect> displays;
  Origin expected;
};

const ScreenRect kFullHd{0, 0, 1920, 1080};
const ScreenRect kLeftOfMain{-1280, 0, 1280, 1024};

TEST(WindowPlace, SavedOriginWhenItsCentreIsOnADisplayElseCentred) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Edges are half-open: origin 1510 puts the centre at 1510 + 410 = 1920, which is x + width and
  // so off the display, while 1509 gives 1919, still on it.
  const std::vector<PlaceCase> cases = {
      {"centre on the display", Origin{100, 100}, {kFullHd}, {100, 100}},
      {"centre off every display", Origin{1800, 900}, {kFullHd}, {550, 325}},
      {"no saved origin", std::nullopt, {kFullHd}, {550, 325}},
      {"window half off screen, centre still on it", Origin{-400, -200}, {kFullHd}, {-400, -200}},
      {"centre on the far edge is outside", Origin{1920 - 410, 100}, {kFullHd}, {550, 325}},
      {"centre one pixel inside the far edge", Origin{1919 - 410, 1079 - 215}, {kFullHd}, {1509, 864}},
      {"centre on a second display left of the main one", Origin{-1000, 300}, {kFullHd, kLeftOfMain},
       {-1000, 300}},
      {"centred on the main display, not the first one found", Origin{5000, 5000}, {kFullHd, kLeftOfMain},
       {550, 325}},
      {"main display not at the origin", std::nullopt, {{1920, 100, 1280, 720}, kFullHd}, {1920 + 230, 100 + 145}},
      {"a saved origin that is not a number", Origin{nan, 100}, {kFullHd}, {550, 325}},
      {"no display at all", Origin{100, 100}, {}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_origin(c.saved, c.displays), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace mv::panel
