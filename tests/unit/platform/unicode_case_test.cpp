/*
 * Checks unicode_upper's full mapping, where one letter may grow into several (ß to SS, the
 * ligature to FI) with no language tailoring. Embedded NULs and bytes that are not UTF-8 pass
 * through unchanged.
 */
#include "platform/unicode_case.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace mv::platform {
namespace {

TEST(UnicodeUpper, FullMappingWithForeignBytesKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"Straße", "STRASSE"},
      {"ﬁnal ŉ", "FINAL ʼN"},
      {"iı", "II"},  // no language's tailoring
      {"ñandú", "ÑANDÚ"},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
      {"a\xff" "b\xc3", "A\xff" "B\xc3"},
      {"\xed\xa0\x80x", "\xed\xa0\x80X"},  // a surrogate's bytes are not UTF-8
      {"", ""},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(unicode_upper(text), upper) << text;
}

}  // namespace
}  // namespace mv::platform
