/*
 * Names keyboard keys and pointer buttons. It uses three 256-slot tables built at compile time:
 * plain scan codes, extended scan codes and virtual keys, where an empty view means no name.
 * keyboard_key_name tries a few virtual-key overrides first, then the scan table chosen by the
 * extended flag, then the virtual-key table. It falls back to "Unknown(n)" with the virtual key.
 */
#include "app/key_names.h"

#include <array>
#include <string>

namespace mv::app {

namespace {

using Names = std::array<std::string_view, 256>;

// These virtual keys give the name whatever scan code or extended flag comes with them; 0x03 and
// 0x13 both give Pause. The empty view returned by default means no override.
constexpr std::string_view override_name(std::uint32_t vk) {
  switch (vk) {
    case 0x03:
    case 0x13:
      return "Pause";
    case 0x2C:
      return "PrintScreen";
    case 0x90:
      return "NumLock";
    case 0xA1:
      return "ShiftRight";
    default:
      return {};
  }
}

// Writes the names into consecutive slots from `first`: fill(n, 59, {F1 … F10}) puts F1 at 59 and
// F10 at 68.
constexpr void fill(Names& names, std::uint32_t first, std::initializer_list<std::string_view> run) {
  for (std::string_view name : run) names[first++] = name;
}

// Slots left without a name stay empty views. lookup reports these as no name, so the search falls
// through to the virtual-key table.
constexpr Names plain_scan_names() {
  Names n{};
  fill(n, 1, {"Escape", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
              "Digit0", "Minus", "Equal", "Backspace", "Tab"});
  fill(n, 16, {"KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP"});
  fill(n, 26, {"BracketLeft", "BracketRight", "Enter", "ControlLeft"});
  fill(n, 30, {"KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL"});
  fill(n, 39, {"Semicolon", "Quote", "Backquote", "ShiftLeft", "Backslash"});
  fill(n, 44, {"KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM"});
  fill(n, 51, {"Comma", "Period", "Slash", "ShiftRight", "NumpadMultiply", "AltLeft", "Space", "CapsLock"});
  fill(n, 59, {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"});
  fill(n, 69, {"NumLock", "ScrollLock"});
  fill(n, 71, {"Numpad7", "Numpad8", "Numpad9", "NumpadSubtract", "Numpad4", "Numpad5", "Numpad6", "NumpadAdd",
               "Numpad1", "Numpad2", "Numpad3", "Numpad0", "NumpadDecimal"});
  fill(n, 86, {"IntlBackslash", "F11", "F12", "NumpadEqual"});
  fill(n, 100, {"F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23"});
  n[112] = "KanaMode";
  n[115] = "IntlRo";
  n[118] = "F24";
  n[121] = "Convert";
  n[123] = "NonConvert";
  n[125] = "IntlYen";
  n[126] = "NumpadComma";
  return n;
}

// Scan codes sent with the extended flag; scan code 29 is ControlLeft in the plain table and
// ControlRight here.
constexpr Names extended_scan_names() {
  Names n{};
  n[28] = "NumpadEnter";
  n[29] = "ControlRight";
  n[53] = "NumpadDivide";
  n[55] = "PrintScreen";
  n[56] = "AltRight";
  n[69] = "NumLock";
  n[70] = "Pause";
  fill(n, 71, {"Home", "ArrowUp", "PageUp"});
  n[75] = "ArrowLeft";
  n[77] = "ArrowRight";
  fill(n, 79, {"End", "ArrowDown", "PageDown", "Insert", "Delete"});
  fill(n, 91, {"MetaLeft", "MetaRight", "ContextMenu"});
  return n;
}

// This is the fallback by virtual key for scan codes neither scan table names. 0x41 to 0x5A are
// KeyA to KeyZ, and 0x70 to 0x87 are F1 to F24.
constexpr Names virtual_key_names() {
  Names n{};
  n[0x08] = "Backspace";
  n[0x09] = "Tab";
  n[0x0D] = "Enter";
  n[0x13] = "Pause";
  n[0x14] = "CapsLock";
  n[0x1B] = "Escape";
  n[0x20] = "Space";
  fill(n, 0x21, {"PageUp", "PageDown", "End", "Home", "ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown"});
  fill(n, 0x2C, {"PrintScreen", "Insert", "Delete"});
  fill(n, 0x30, {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"});
  fill(n, 0x41, {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
                 "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"});
  fill(n, 0x5B, {"MetaLeft", "MetaRight", "ContextMenu"});
  fill(n, 0x60,
       {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"});
  fill(n, 0x6A, {"NumpadMultiply", "NumpadAdd"});
  fill(n, 0x6D, {"NumpadSubtract", "NumpadDecimal", "NumpadDivide"});
  fill(n, 0x70, {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
                 "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"});
  fill(n, 0x90, {"NumLock", "ScrollLock"});
  fill(n, 0xA0, {"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight"});
  fill(n, 0xBA, {"Semicolon", "Equal", "Comma", "Minus", "Period", "Slash", "Backquote"});
  fill(n, 0xDB, {"BracketLeft", "Backslash", "BracketRight", "Quote"});
  n[0xE2] = "IntlBackslash";
  return n;
}

// These are constant-initialized, so the key threads read them with no start-up work and nothing
// to synchronize.
constexpr Names plain_scans = plain_scan_names();
constexpr Names extended_scans = extended_scan_names();
constexpr Names virtual_keys = virtual_key_names();

// Codes of 256 and above name nothing instead of reading past the table.
constexpr std::string_view lookup(const Names& names, std::uint32_t code) {
  return code < names.size() ? names[code] : std::string_view{};
}

constexpr std::uint32_t fake_shift_scan = 42;

}  // namespace

std::optional<std::string> keyboard_key_name(std::uint32_t virtual_key, std::uint32_t scan_code, bool extended) {
  if (auto name = override_name(virtual_key); !name.empty()) return std::string(name);
  // An extended scan code 42 names nothing, but only after the overrides have had their turn.
  if (extended && scan_code == fake_shift_scan) return std::nullopt;
  // For example, a virtual key 0xA2 with scan code 0 finds an empty slot here and falls through to
  // the virtual-key table, which gives ControlLeft.
  if (auto name = lookup(extended ? extended_scans : plain_scans, scan_code); !name.empty()) return std::string(name);
  if (auto name = lookup(virtual_keys, virtual_key); !name.empty()) return std::string(name);
  // For example, virtual key 173 with an unnamed scan code finds no slot in either table and gives
  // "Unknown(173)".
  return "Unknown(" + std::to_string(virtual_key) + ")";
}

// Only the middle, right and two side buttons have names; the left button and every other button
// return none.
std::optional<std::string_view> mouse_button_name(platform::PointerButton button) {
  switch (button) {
    case platform::PointerButton::Middle:
      return "Mouse1";
    case platform::PointerButton::Right:
      return "Mouse2";
    case platform::PointerButton::Side1:
      return "Mouse3";
    case platform::PointerButton::Side2:
      return "Mouse4";
    default:
      return std::nullopt;
  }
}

}  // namespace mv::app
