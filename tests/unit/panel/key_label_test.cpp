/*
 * Checks key_label against a table of key names. Known names get their Spanish panel labels, and
 * the Key and Digit prefixes are stripped. Numpad becomes NUM followed by a space. Other names are
 * uppercased with full case mapping, and bytes that are not valid UTF-8 are kept as they are.
 */
#include "panel/key_label.h"

#include <gtest/gtest.h>

namespace mv::panel {
namespace {

TEST(KeyLabel, NamesKeysTheWayThePanelShowsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"CapsLock", "BLOQ MAYÚS"}, {"Mouse2", "CLIC DCHO"},     {"Mouse1", "RUEDA RATÓN"},  {"Backquote", "º"},
      {"Space", "ESPACIO"},       {"AltRight", "ALT GR"},      {"KeyQ", "Q"},              {"Key", ""},
      {"Digit7", "7"},            {"Digit", ""},               {"NumpadEnter", "NUM ENTER"}, {"Numpad", "NUM "},
      {"F8", "F8"},               {"ArrowUp", "ARROWUP"},      {"Unknown(173)", "UNKNOWN(173)"},
      {"ñandú", "ÑANDÚ"},         {"bad\xff", "BAD\xff"},      {"", ""},
      // The full mapping: a letter may become several.
      {"Straße", "STRASSE"},      {"NumpadStraße", "NUM STRASSE"}, {"ﬁn\xff", "FIN\xff"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(key_label(key), label) << key;
}

}  // namespace
}  // namespace mv::panel
