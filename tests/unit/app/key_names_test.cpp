/*
 * Checks how raw key and button reports become the names bindings use. keyboard_key_name names a
 * key from its virtual key, scan code and extended flag. key_event_from names an X key report by
 * its evdev code, falling back on its keysym, and a pointer button through mouse_button_name.
 * pc_scan_code maps evdev codes to the scan codes that naming relies on. Every expected name comes
 * from tables, so each case pins one table entry or one step of the lookup order.
 */
#include "app/key_names.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/global_keys.h"
#include "platform/pc_key_codes.h"

namespace {

using mv::app::key_event_from;
using mv::app::KeyEvent;
using mv::app::keyboard_key_name;
using mv::platform::PointerButton;
using mv::platform::RawActivity;
using mv::platform::RawButton;
using mv::platform::RawKey;

// One input to keyboard_key_name with the name it must give; nullopt means the key yields no event
// at all.
struct NamingCase {
  std::uint32_t virtual_key;
  std::uint32_t scan;
  bool extended;
  std::optional<std::string> name;
};

// Straight from the naming rules: overrides first, then the scan code of its table,
// then the virtual key, then "Unknown(<virtual key>)".
TEST(KeyboardKeyName, FollowsTheTablesInOrder) {
  // The extended flag picks between scan entries: scan 28 is NumpadEnter or Enter, scan 71 Home or
  // Numpad7. 0xAD at extended scan 32 ends at Unknown(173) because neither that scan entry nor
  // virtual key 173 has a name.
  const NamingCase cases[] = {
      {0xA1, 42, false, "ShiftRight"},  // the override wins over any scan code
      {0xA1, 0, true, "ShiftRight"},
      {0xA1, 42, true, "ShiftRight"},  // ... even the fake shift
      {0x13, 69, false, "Pause"},      // the plain table alone would say NumLock
      {0x03, 70, true, "Pause"},       // Ctrl+Pause
      {0x2C, 84, false, "PrintScreen"},
      {0x90, 69, true, "NumLock"},
      {0x14, 58, false, "CapsLock"},
      {0xA0, 42, false, "ShiftLeft"},
      {0x10, 42, true, std::nullopt},  // the fake shift gives no event at all
      {0xAD, 32, true, "Unknown(173)"},
      {0x0D, 28, true, "NumpadEnter"},
      {0x0D, 28, false, "Enter"},
      {0xA3, 29, true, "ControlRight"},
      {0xA5, 56, true, "AltRight"},
      {0x6F, 53, true, "NumpadDivide"},
      {0x2F, 53, false, "Slash"},
      {0x24, 71, true, "Home"},
      {0x24, 71, false, "Numpad7"},
      {0x5B, 91, true, "MetaLeft"},
      {0x5D, 93, true, "ContextMenu"},
      {0x41, 30, false, "KeyA"},
      {0x5A, 44, false, "KeyZ"},
      {0x31, 2, false, "Digit1"},
      {0x30, 11, false, "Digit0"},
      {0x70, 59, false, "F1"},
      {0x79, 68, false, "F10"},
      {0x7A, 87, false, "F11"},
      {0x7B, 88, false, "F12"},
      {0x7C, 100, false, "F13"},
      {0x86, 110, false, "F23"},
      {0x87, 118, false, "F24"},
      {0xE2, 86, false, "IntlBackslash"},
      {0xC1, 115, false, "IntlRo"},
      {0x1C, 121, false, "Convert"},
      {0x1D, 123, false, "NonConvert"},
      // Scan codes without a name fall back on the virtual key...
      {0x14, 0, false, "CapsLock"},
      {0x41, 84, false, "KeyA"},
      {0x2E, 127, false, "Delete"},
      {0x87, 32, true, "F24"},
      {0xA2, 300, false, "ControlLeft"},
      // ... and to the template when that has none either.
      {0x15, 114, false, "Unknown(21)"},
      {0x00, 0, false, "Unknown(0)"},
      {0xFF, 0, false, "Unknown(255)"},
  };
  // SCOPED_TRACE tags each failure with the case's inputs, since every case runs through the same
  // EXPECT line.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "vk " << c.virtual_key << " scan " << c.scan << " ext " << c.extended);
    EXPECT_EQ(keyboard_key_name(c.virtual_key, c.scan, c.extended), c.name);
  }
}

// With scan 0 no scan entry matches, so each name here comes from the virtual-key step; 0x6C has
// none there and ends at Unknown with its decimal value, 108.
TEST(KeyboardKeyName, NamesEveryVirtualKeyOfTheFallbackTable) {
  EXPECT_EQ(keyboard_key_name(0x08, 0, false), "Backspace");
  EXPECT_EQ(keyboard_key_name(0x20, 0, false), "Space");
  EXPECT_EQ(keyboard_key_name(0x21, 0, false), "PageUp");
  EXPECT_EQ(keyboard_key_name(0x28, 0, false), "ArrowDown");
  EXPECT_EQ(keyboard_key_name(0x60, 0, false), "Numpad0");
  EXPECT_EQ(keyboard_key_name(0x69, 0, false), "Numpad9");
  EXPECT_EQ(keyboard_key_name(0x6C, 0, false), "Unknown(108)");  // the separator has no name
  EXPECT_EQ(keyboard_key_name(0x6E, 0, false), "NumpadDecimal");
  EXPECT_EQ(keyboard_key_name(0x91, 0, false), "ScrollLock");
  EXPECT_EQ(keyboard_key_name(0xA5, 0, false), "AltRight");
  EXPECT_EQ(keyboard_key_name(0xC0, 0, false), "Backquote");
  EXPECT_EQ(keyboard_key_name(0xDE, 0, false), "Quote");
}

// Left, wheel and other buttons get no name, so they cannot be bound; the numbering starts at
// Mouse1 with the middle button.
TEST(MouseButtonName, NamesTheMiddleRightAndSideButtonsOnly) {
  using mv::app::mouse_button_name;
  EXPECT_EQ(mouse_button_name(PointerButton::Middle), "Mouse1");
  EXPECT_EQ(mouse_button_name(PointerButton::Right), "Mouse2");
  EXPECT_EQ(mouse_button_name(PointerButton::Side1), "Mouse3");
  EXPECT_EQ(mouse_button_name(PointerButton::Side2), "Mouse4");
  EXPECT_EQ(mouse_button_name(PointerButton::Left), std::nullopt);
  EXPECT_EQ(mouse_button_name(PointerButton::Wheel), std::nullopt);
  EXPECT_EQ(mouse_button_name(PointerButton::Other), std::nullopt);
}

// One X key report, the evdev code and unshifted keysym, with the name key_event_from must give.
struct RawCase {
  std::uint16_t evdev;
  std::uint32_t keysym;
  std::optional<std::string> name;
};

// What X reports (the keycode less 8 and the unshifted keysym) for the keys people
// bind, as measured on a US layout.
TEST(KeyEventFrom, NamesTheKeysUsersBind) {
  // A mapped evdev code decides the name whatever keysym it carries, so 16 stays KeyQ; evdev 0
  // lets the keysym decide, and when neither maps the result is Unknown(255). The media keys map
  // to virtual keys without a name, so Unknown carries that key's number, 173 for evdev 113.
  const RawCase cases[] = {
      {58, XK_Caps_Lock, "CapsLock"},
      {54, XK_Shift_R, "ShiftRight"},
      {42, XK_Shift_L, "ShiftLeft"},
      {97, XK_Control_R, "ControlRight"},
      {29, XK_Control_L, "ControlLeft"},
      {100, XK_ISO_Level3_Shift, "AltRight"},  // AltGr
      {100, XK_Alt_R, "AltRight"},
      {56, XK_Alt_L, "AltLeft"},
      {96, XK_KP_Enter, "NumpadEnter"},
      {28, XK_Return, "Enter"},
      {119, XK_Pause, "Pause"},
      {99, XK_Print, "PrintScreen"},
      {69, XK_Num_Lock, "NumLock"},
      {70, XK_Scroll_Lock, "ScrollLock"},
      {57, XK_space, "Space"},
      {30, XK_a, "KeyA"},
      {16, XK_q, "KeyQ"},
      {16, XK_a, "KeyQ"},  // AZERTY: the key keeps its place's name
      {44, XK_z, "KeyZ"},
      {2, XK_1, "Digit1"},
      {11, XK_0, "Digit0"},
      {41, XK_grave, "Backquote"},
      {59, XK_F1, "F1"},
      {68, XK_F10, "F10"},
      {87, XK_F11, "F11"},
      {88, XK_F12, "F12"},
      {183, XK_F13, "F13"},
      {194, XK_F24, "F24"},
      {125, XK_Super_L, "MetaLeft"},
      {127, XK_Menu, "ContextMenu"},
      {102, XK_Home, "Home"},
      {103, XK_Up, "ArrowUp"},
      {111, XK_Delete, "Delete"},
      {98, XK_KP_Divide, "NumpadDivide"},
      {55, XK_KP_Multiply, "NumpadMultiply"},
      {79, XK_KP_End, "Numpad1"},
      {86, XK_less, "IntlBackslash"},
      {113, XF86XK_AudioMute, "Unknown(173)"},
      {115, XF86XK_AudioRaiseVolume, "Unknown(175)"},
      {164, XF86XK_AudioPlay, "Unknown(179)"},
      {0, XK_Caps_Lock, "CapsLock"},  // a spare keycode (evdev 0) is named by its keysym
      {0, XK_F13, "F13"},
      {0, 0, "Unknown(255)"},
      {240, 0, "Unknown(255)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "evdev " << c.evdev << " keysym 0x" << std::hex << c.keysym);
    // Every key report yields an event, named or Unknown, so has_value is asserted before the name
    // is read.
    const auto down = key_event_from(RawKey{c.evdev, c.keysym, true});
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->name, c.name);
    EXPECT_TRUE(down->pressed);
    // The release report must carry pressed false; its name is not checked again.
    EXPECT_FALSE(key_event_from(RawKey{c.evdev, c.keysym, false})->pressed);
  }
}

// Buttons without a name give no event rather than an Unknown one, and RawActivity, which carries
// no key, gives none either.
TEST(KeyEventFrom, NamesButtonsButNotTheLeftOneMotionOrWheel) {
  EXPECT_EQ(key_event_from(RawButton{PointerButton::Side1, true}), (KeyEvent{"Mouse3", true}));
  EXPECT_EQ(key_event_from(RawButton{PointerButton::Side2, false}), (KeyEvent{"Mouse4", false}));
  EXPECT_EQ(key_event_from(RawButton{PointerButton::Middle, true}), (KeyEvent{"Mouse1", true}));
  EXPECT_EQ(key_event_from(RawButton{PointerButton::Right, true}), (KeyEvent{"Mouse2", true}));
  EXPECT_EQ(key_event_from(RawButton{PointerButton::Left, true}), std::nullopt);
  EXPECT_EQ(key_event_from(RawButton{PointerButton::Other, true}), std::nullopt);
  EXPECT_EQ(key_event_from(RawActivity{}), std::nullopt);
}

// The first evdev codes, 1 and 58 here, keep their number as scan code; others are remapped and
// may gain the extended flag, and unmapped codes such as 84, 0 and 500 give a default PcScanCode.
TEST(PcScanCode, KeepsTheFirstScanCodesAndMarksTheExtendedKeys) {
  using mv::platform::pc_scan_code;
  using mv::platform::PcScanCode;
  EXPECT_EQ(pc_scan_code(1), (PcScanCode{1, false}));
  EXPECT_EQ(pc_scan_code(58), (PcScanCode{58, false}));
  EXPECT_EQ(pc_scan_code(69), (PcScanCode{69, true}));    // NumLock
  // Pause and NumLock share scan 69; only the extended flag tells them apart, and
  // keyboard_key_name relies on it.
  EXPECT_EQ(pc_scan_code(119), (PcScanCode{69, false}));  // Pause
  EXPECT_EQ(pc_scan_code(99), (PcScanCode{55, true}));    // SysRq / PrintScreen
  EXPECT_EQ(pc_scan_code(89), (PcScanCode{115, false}));  // Ro
  EXPECT_EQ(pc_scan_code(84), (PcScanCode{}));
  EXPECT_EQ(pc_scan_code(0), (PcScanCode{}));
  EXPECT_EQ(pc_scan_code(500), (PcScanCode{}));
}

}  // namespace
