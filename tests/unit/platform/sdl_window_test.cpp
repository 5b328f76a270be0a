/*
 * Checks scale_from_x_resources, which reads the Xft.dpi entry of an X resource string as a
 * display scale of dpi over 96: 120 gives 1.25, 144 gives 1.5, 192 gives 2 and 9600 gives 4. A
 * missing, unreadable, negative, too small or misnamed entry gives 1.
 */
#include "platform/sdl_window.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace mv::platform {
namespace {

TEST(XResourceScale, XftDpiInQuarterStepsNeverBelowOne) {
  const std::vector<std::pair<const char*, float>> cases = {
      {nullptr, 1.0f},
      {"", 1.0f},
      {"Xft.antialias:\t1\n", 1.0f},
      {"Xft.dpi:\t96\n", 1.0f},
      {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0f},
      {"Xft.dpi:\t144", 1.5f},
      {"Xft.dpi: 120\n", 1.25f},
      {"Xft.dpi:\t72\n", 1.0f},
      {"Xft.dpi:\tlarge\n", 1.0f},
      {"Xft.dpi:\t-192\n", 1.0f},
      {"Xft.dpi:\t9600\n", 4.0f},
      {"Xft.dpiX:\t192\n", 1.0f},
  };
  for (const auto& [resources, scale] : cases) {
    EXPECT_EQ(scale_from_x_resources(resources), scale) << (resources ? resources : "(none)");
  }
}

}  // namespace
}  // namespace mv::platform
