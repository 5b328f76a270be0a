/*
 * Translates keyboard codes for a PC-style consumer: Linux evdev key codes become set-1 scan codes
 * with an extended flag, and X keysyms become PC virtual-key codes. Both lookups first try ranges
 * that map by arithmetic, then scan a small fixed table linearly, and fall back to a "none" value
 * when nothing matches. The two functions share no state and may be called in any order.
 */
#include "platform/pc_key_codes.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace mv::platform {

namespace {

// What pc_virtual_key returns for a keysym in neither its ranges nor its table.
constexpr std::uint32_t no_virtual_key = 0xFF;

// evdev codes 1 to 88 are the set-1 scan codes themselves (84 and 85 have none);
// the rest is listed.
constexpr std::pair<std::uint16_t, PcScanCode> listed_scan_codes[] = {
    {89, {0x73, false}},   // KEY_RO
    {92, {0x79, false}},   // KEY_HENKAN
    {93, {0x70, false}},   // KEY_KATAKANAHIRAGANA
    {94, {0x7B, false}},   // KEY_MUHENKAN
    {96, {0x1C, true}},    // KEY_KPENTER
    {97, {0x1D, true}},    // KEY_RIGHTCTRL
    {98, {0x35, true}},    // KEY_KPSLASH
    {99, {0x37, true}},    // KEY_SYSRQ (PrintScreen)
    {100, {0x38, true}},   // KEY_RIGHTALT
    {102, {0x47, true}},   // KEY_HOME
    {103, {0x48, true}},   // KEY_UP
    {104, {0x49, true}},   // KEY_PAGEUP
    {105, {0x4B, true}},   // KEY_LEFT
    {106, {0x4D, true}},   // KEY_RIGHT
    {107, {0x4F, true}},   // KEY_END
    {108, {0x50, true}},   // KEY_DOWN
    {109, {0x51, true}},   // KEY_PAGEDOWN
    {110, {0x52, true}},   // KEY_INSERT
    {111, {0x53, true}},   // KEY_DELETE
    {113, {0x20, true}},   // KEY_MUTE
    {114, {0x2E, true}},   // KEY_VOLUMEDOWN
    {115, {0x30, true}},   // KEY_VOLUMEUP
    {116, {0x5E, true}},   // KEY_POWER
    {117, {0x59, false}},  // KEY_KPEQUAL
    {119, {0x45, false}},  // KEY_PAUSE: a PC sends E1 1D 45, reported as plain 0x45
    {121, {0x7E, false}},  // KEY_KPCOMMA
    {122, {0x72, false}},  // KEY_HANGEUL
    {123, {0x71, false}},  // KEY_HANJA
    {124, {0x7D, false}},  // KEY_YEN
    {125, {0x5B, true}},   // KEY_LEFTMETA
    {126, {0x5C, true}},   // KEY_RIGHTMETA
    {127, {0x5D, true}},   // KEY_COMPOSE (ContextMenu)
    {128, {0x68, true}},   // KEY_STOP
    {140, {0x21, true}},   // KEY_CALC
    {142, {0x5F, true}},   // KEY_SLEEP
    {143, {0x63, true}},   // KEY_WAKEUP
    {155, {0x6C, true}},   // KEY_MAIL
    {156, {0x66, true}},   // KEY_BOOKMARKS
    {158, {0x6A, true}},   // KEY_BACK
    {159, {0x69, true}},   // KEY_FORWARD
    {163, {0x19, true}},   // KEY_NEXTSONG
    {164, {0x22, true}},   // KEY_PLAYPAUSE
    {165, {0x10, true}},   // KEY_PREVIOUSSONG
    {166, {0x24, true}},   // KEY_STOPCD
    {172, {0x32, true}},   // KEY_HOMEPAGE
    {173, {0x67, true}},   // KEY_REFRESH
    {183, {0x64, false}},  // KEY_F13 .. KEY_F23
    {184, {0x65, false}},
    {185, {0x66, false}},
    {186, {0x67, false}},
    {187, {0x68, false}},
    {188, {0x69, false}},
    {189, {0x6A, false}},
    {190, {0x6B, false}},
    {191, {0x6C, false}},
    {192, {0x6D, false}},
    {193, {0x6E, false}},
    {194, {0x76, false}},  // KEY_F24
    {217, {0x65, true}},   // KEY_SEARCH
};

// Several keysyms share one code: Tab and ISO_Left_Tab, Alt_L and Meta_L, and each keypad
// navigation key with its main-block counterpart. No keysym appears twice, so the first match in
// the linear scan is the only one.
constexpr std::pair<std::uint32_t, std::uint32_t> listed_virtual_keys[] = {
    {XK_BackSpace, 0x08},
    {XK_Tab, 0x09},
    {XK_ISO_Left_Tab, 0x09},
    {XK_Clear, 0x0C},
    {XK_Return, 0x0D},
    {XK_KP_Enter, 0x0D},
    {XK_Break, 0x03},
    {XK_Pause, 0x13},
    {XK_Caps_Lock, 0x14},
    {XK_Escape, 0x1B},
    {XK_space, 0x20},
    {XK_Prior, 0x21},
    {XK_Next, 0x22},
    {XK_End, 0x23},
    {XK_Home, 0x24},
    {XK_Left, 0x25},
    {XK_Up, 0x26},
    {XK_Right, 0x27},
    {XK_Down, 0x28},
    {XK_Select, 0x29},
    {XK_Print, 0x2C},
    {XK_Sys_Req, 0x2C},
    {XK_Insert, 0x2D},
    {XK_Delete, 0x2E},
    {XK_Help, 0x2F},
    {XK_Super_L, 0x5B},
    {XK_Super_R, 0x5C},
    {XK_Menu, 0x5D},
    {XK_KP_Insert, 0x2D},
    {XK_KP_End, 0x23},
    {XK_KP_Down, 0x28},
    {XK_KP_Next, 0x22},
    {XK_KP_Left, 0x25},
    {XK_KP_Begin, 0x0C},
    {XK_KP_Right, 0x27},
    {XK_KP_Home, 0x24},
    {XK_KP_Up, 0x26},
    {XK_KP_Prior, 0x21},
    {XK_KP_Delete, 0x2E},
    {XK_KP_Multiply, 0x6A},
    {XK_KP_Add, 0x6B},
    {XK_KP_Separator, 0x6C},
    {XK_KP_Subtract, 0x6D},
    {XK_KP_Decimal, 0x6E},
    {XK_KP_Divide, 0x6F},
    {XK_Num_Lock, 0x90},
    {XK_Scroll_Lock, 0x91},
    {XK_Shift_L, 0xA0},
    {XK_Shift_R, 0xA1},
    {XK_Control_L, 0xA2},
    {XK_Control_R, 0xA3},
    {XK_Alt_L, 0xA4},
    {XK_Meta_L, 0xA4},
    {XK_Alt_R, 0xA5},
    {XK_ISO_Level3_Shift, 0xA5},  // AltGr
    {XF86XK_Back, 0xA6},
    {XF86XK_Forward, 0xA7},
    {XF86XK_Reload, 0xA8},
    {XF86XK_Stop, 0xA9},
    {XF86XK_Search, 0xAA},
    {XF86XK_Favorites, 0xAB},
    {XF86XK_HomePage, 0xAC},
    {XF86XK_AudioMute, 0xAD},
    {XF86XK_AudioLowerVolume, 0xAE},
    {XF86XK_AudioRaiseVolume, 0xAF},
    {XF86XK_AudioNext, 0xB0},
    {XF86XK_AudioPrev, 0xB1},
    {XF86XK_AudioStop, 0xB2},
    {XF86XK_AudioPlay, 0xB3},
    {XF86XK_Mail, 0xB4},
    {XF86XK_Calculator, 0xB7},
    {XF86XK_Sleep, 0x5F},
    {XK_semicolon, 0xBA},
    {XK_equal, 0xBB},
    {XK_plus, 0xBB},
    {XK_comma, 0xBC},
    {XK_minus, 0xBD},
    {XK_period, 0xBE},
    {XK_slash, 0xBF},
    {XK_grave, 0xC0},
    {XK_bracketleft, 0xDB},
    {XK_backslash, 0xDC},
    {XK_bracketright, 0xDD},
    {XK_apostrophe, 0xDE},
    {XK_less, 0xE2},
};

}  // namespace

// Codes 1 to 88 (except 84 and 85) return themselves with the extended flag clear, for example
// evdev 30 gives {30, false}; evdev 69 is the one code in that range returned with the flag set.
PcScanCode pc_scan_code(std::uint16_t evdev_code) {
  if (evdev_code >= 1 && evdev_code <= 88 && evdev_code != 84 && evdev_code != 85) {
    // KEY_NUMLOCK shares 0x45 with Pause and is told apart by the extended flag.
    return {evdev_code, evdev_code == 69};
  }
  for (const auto& [evdev, scan] : listed_scan_codes)
    if (evdev == evdev_code) return scan;
  // Any other code, including 0, 84, 85 and codes absent from the table, gets the
  // default-constructed PcScanCode.
  return {};
}

std::uint32_t pc_virtual_key(std::uint32_t keysym) {
  // Digits and letters are contiguous in both keysyms and virtual keys, for example XK_7 gives
  // 0x37.
  if (keysym >= XK_0 && keysym <= XK_9) return 0x30 + (keysym - XK_0);
  // Lower and upper case give the same code: XK_q and XK_Q both give 0x41 + 16 = 0x51.
  if (keysym >= XK_a && keysym <= XK_z) return 0x41 + (keysym - XK_a);
  if (keysym >= XK_A && keysym <= XK_Z) return 0x41 + (keysym - XK_A);
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return 0x60 + (keysym - XK_KP_0);
  // XK_F1 to XK_F24 are contiguous keysyms, so XK_F13 gives 0x70 + 12 = 0x7C.
  if (keysym >= XK_F1 && keysym <= XK_F24) return 0x70 + (keysym - XK_F1);
  for (const auto& [sym, vk] : listed_virtual_keys)
    if (sym == keysym) return vk;
  return no_virtual_key;
}

}  // namespace mv::platform
