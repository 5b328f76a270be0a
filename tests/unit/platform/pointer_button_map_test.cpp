/*
 * Tests how a desktop pointer button number becomes a PointerButton. map_button looks a 1-based
 * number up in a button map, and passes it through unchanged when the map is empty or too short.
 * desktop_button applies the device's map first and the core map second, then classifies the
 * result.
 */
#include "platform/pointer_button_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using mv::platform::desktop_button;
using mv::platform::map_button;
using mv::platform::PointerButton;

using Map = std::vector<std::uint8_t>;

const Map kNone;
// Entry i-1 is what button i becomes: 1 and 3 trade places, and every other button maps to itself.
const Map kLeftHanded{3, 2, 1, 4, 5, 6, 7, 8, 9, 10};
// Only buttons 8 and 9 trade places.
const Map kSidesSwapped{1, 2, 3, 4, 5, 6, 7, 9, 8, 10};

TEST(PointerButtonMap, MapsAButtonAsTheMapSays) {
  EXPECT_EQ(map_button(kLeftHanded, 1), 3u);
  EXPECT_EQ(map_button(kLeftHanded, 3), 1u);
  EXPECT_EQ(map_button(kLeftHanded, 10), 10u);
  EXPECT_EQ(map_button(kLeftHanded, 11), 11u);  // past the end: as it is
  EXPECT_EQ(map_button(kNone, 8), 8u);
  // Button 1 reads entry 0, which holds 0, so the button is turned off; button 0 itself has no
  // entry and stays 0.
  EXPECT_EQ(map_button(Map{0, 2, 3}, 1), 0u);  // turned off
  EXPECT_EQ(map_button(kLeftHanded, 0), 0u);
}

TEST(PointerButtonMap, TheDesktopsButtonGoesThroughTheDevicesMapThenTheCoreOne) {
  struct Case {
    const char* what;
    std::uint32_t number;
    Map device;
    Map core;
    PointerButton button;
  };
  // Numbers 4 to 7 all classify as Wheel, 8 and 9 as the two side buttons, and anything else, a
  // turned-off 0 included, as Other. For example, 1 through device map {2,1,3} becomes 2, then
  // core map {1,3,2} turns 2 into 3, which is Right.
  const Case cases[] = {
      {"no maps: left", 1, kNone, kNone, PointerButton::Left},
      {"no maps: middle", 2, kNone, kNone, PointerButton::Middle},
      {"no maps: right", 3, kNone, kNone, PointerButton::Right},
      {"no maps: wheel up", 4, kNone, kNone, PointerButton::Wheel},
      {"no maps: wheel right", 7, kNone, kNone, PointerButton::Wheel},
      {"no maps: side 1", 8, kNone, kNone, PointerButton::Side1},
      {"no maps: side 2", 9, kNone, kNone, PointerButton::Side2},
      {"no maps: button 10", 10, kNone, kNone, PointerButton::Other},
      {"left-handed core map: 1 is right", 1, kNone, kLeftHanded, PointerButton::Right},
      {"left-handed core map: 3 is left", 3, kNone, kLeftHanded, PointerButton::Left},
      {"left-handed device map: 1 is right", 1, kLeftHanded, kNone, PointerButton::Right},
      {"left-handed device map: 3 is left", 3, kLeftHanded, kNone, PointerButton::Left},
      {"sides swapped in the core map: 8 is side 2", 8, kNone, kSidesSwapped, PointerButton::Side2},
      {"sides swapped in the device map: 9 is side 1", 9, kSidesSwapped, kNone, PointerButton::Side1},
      {"both maps left-handed: back to left", 1, kLeftHanded, kLeftHanded, PointerButton::Left},
      {"device first: 1 -> 2, then core 2 -> 3", 1, Map{2, 1, 3}, Map{1, 3, 2}, PointerButton::Right},
      {"turned off by the device", 8, Map{1, 2, 3, 4, 5, 6, 7, 0, 9}, kNone, PointerButton::Other},
      {"turned off by the core map", 2, kNone, Map{1, 0, 3}, PointerButton::Other},
      {"a side button made the wheel", 8, Map{1, 2, 3, 4, 5, 6, 7, 5, 9}, kNone, PointerButton::Wheel},
  };
  // The message names the failing case, since the loop gives no other way to tell them apart.
  for (const Case& c : cases) EXPECT_EQ(desktop_button(c.number, c.device, c.core), c.button) << c.what;
}

}  // namespace
