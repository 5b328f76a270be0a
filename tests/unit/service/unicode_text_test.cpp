/*
 * Checks that short_valid_utf8 caps its output at a byte limit, never splits a character and
 * replaces invalid bytes. With max 4, two bad bytes would need six output bytes, so only one
 * three-byte replacement fits.
 */
#include "service/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mv::service {
namespace {

TEST(ShortValidUtf8, CutsAtACharacterBoundaryAndReplacesBadBytes) {
  struct Case {
    std::string bytes;
    std::size_t max;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain", 10, "plain"},
      {"plain", 3, "pla"},
      {"a\xC3\xB1", 2, "a"},  // never half a character
      {"a\xC3\xB1", 3, "a\xC3\xB1"},
      {"\xFF", 3, "\xEF\xBF\xBD"},
      {"\xFF\xFF", 4, "\xEF\xBF\xBD"},
      {"x\xE2\x82", 10, "x\xEF\xBF\xBD"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(short_valid_utf8(c.bytes, c.max), c.text) << c.bytes << " " << c.max;
}

}  // namespace
}  // namespace mv::service
