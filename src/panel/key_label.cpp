/*
 * Turns a key code name into the label the panel shows. Exact names from the table come first;
 * then "KeyA" becomes "A", "Digit5" becomes "5" and "Numpad7" becomes "NUM 7", and any other name
 * is upper-cased, so "F1" stays "F1".
 */
#include "panel/key_label.h"

#include <array>
#include <utility>

#include "platform/unicode_case.h"

namespace mv::panel {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kNamedKeys{{
    {"Tab", "TAB"},
    {"Space", "ESPACIO"},
    {"Mouse1", "RUEDA RATÓN"},
    {"Mouse2", "CLIC DCHO"},
    {"Mouse3", "RATÓN 4"},
    {"Mouse4", "RATÓN 5"},
    {"AltLeft", "ALT"},
    {"AltRight", "ALT GR"},
    {"CapsLock", "BLOQ MAYÚS"},
    {"ShiftLeft", "MAYÚS IZQ"},
    {"ShiftRight", "MAYÚS DCHA"},
    {"ControlLeft", "CTRL IZQ"},
    {"ControlRight", "CTRL DCHA"},
    {"Backquote", "º"},
}};

}  // namespace

std::string key_label(std::string_view key) {
  // The table is checked first, so a named key never reaches the prefix rules.
  for (const auto& [name, label] : kNamedKeys) {
    if (key == name) return std::string(label);
  }
  // What follows "Key" or "Digit" is returned as it stands, without upper-casing.
  if (key.starts_with("Key")) return std::string(key.substr(3));
  if (key.starts_with("Digit")) return std::string(key.substr(5));
  if (key.starts_with("Numpad")) return "NUM " + platform::unicode_upper(key.substr(6));
  return platform::unicode_upper(key);
}

}  // namespace mv::panel
