/*
 * Passes a device's button number through the device map, then the core map, and names the desktop
 * button it ends as.
 */
#include "platform/pointer_button_map.h"

namespace mv::platform {

std::uint32_t map_button(std::span<const std::uint8_t> map, std::uint32_t button) {
  // Zero and numbers past the map's end pass through unchanged; otherwise button is at least 1, so
  // button - 1 is a valid index.
  if (button == 0 || button > map.size()) return button;
  return map[button - 1];
}

PointerButton desktop_button(std::uint32_t number, std::span<const std::uint8_t> device_map,
                             std::span<const std::uint8_t> core_map) {
  // With device map {3, 2, 1} and an empty core map, button 1 becomes 3, which is Right.
  switch (map_button(core_map, map_button(device_map, number))) {
    case 1:
      return PointerButton::Left;
    case 2:
      return PointerButton::Middle;
    case 3:
      return PointerButton::Right;
    case 4:
    case 5:
    case 6:
    case 7:
      return PointerButton::Wheel;
    case 8:
      return PointerButton::Side1;
    case 9:
      return PointerButton::Side2;
    default:
      return PointerButton::Other;  // 0 included: a button turned off
  }
}

}  // namespace mv::platform
