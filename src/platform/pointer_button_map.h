#pragma once

// Which of the desktop's pointer buttons a device's button is. X numbers a device's buttons
// as the device does and maps them twice on the way to the clients' events: through the
// device's own button map (what xinput set-button-map sets), then through the core one
// (what xmodmap and the desktop's left-handed setting set). A map cannot change a button
// while it is down.

#include <cstdint>
#include <span>

namespace mv::platform {

// The desktop's pointer buttons: after both maps. Left is what the window system calls left.
enum class PointerButton : std::uint8_t { Left, Middle, Right, Side1, Side2, Wheel, Other };

// The button that `button` becomes through `map`, where entry n - 1 is what button n
// becomes and 0 turns it off. A button past the map's end stays as it is.
std::uint32_t map_button(std::span<const std::uint8_t> map, std::uint32_t button);

// The desktop's button for a device's button `number`, through the device's map and the
// core map.
PointerButton desktop_button(std::uint32_t number, std::span<const std::uint8_t> device_map,
                             std::span<const std::uint8_t> core_map);

}  // namespace mv::platform
