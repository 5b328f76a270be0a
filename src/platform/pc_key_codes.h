#pragma once

// The PC key codes that key naming works with, from what Linux reports: the Linux
// input (evdev) code becomes the set-1 scan code with its extended (E0) flag, and the
// X keysym the virtual-key code of the same key on a PC.

#include <cstdint>

namespace mv::platform {

struct PcScanCode {
  std::uint32_t code = 0;  // 0: the key has no scan code here
  bool extended = false;
  bool operator==(const PcScanCode&) const = default;
};

PcScanCode pc_scan_code(std::uint16_t evdev_code);

// The virtual-key code of an unshifted keysym; 0xFF (no virtual key) for keysyms
// without one.
std::uint32_t pc_virtual_key(std::uint32_t keysym);

}  // namespace mv::platform
