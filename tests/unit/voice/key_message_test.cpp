/*
 * Checks that parse_key_message finds the key state from the compact "t":"key" and "on" members
 * wherever they stand. Member order, extra members and bytes around them do not matter. Other
 * spacing, a non-boolean value, or a message kind other than key gives no state.
 */
#include <gtest/gtest.h>

#include "voice/key_message.h"

namespace mv::voice {
namespace {

TEST(ParseKeyMessage, ReadsTheKeyStateFromAnyLayout) {
  struct Case {
    const char* text;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {R"({"t":"key","on":true})", true},
      {R"({"t":"key","on":false})", false},
      {R"({"on":true,"t":"key"})", true},
      {R"({"on":false,"t":"key"})", false},
      {R"({"t":"key","on":false,"x":{"on":true}})", true},  // "on":true is tested first
      {R"({"t":"key"})", std::nullopt},
      {R"({"t":"key","on":1})", std::nullopt},
      {R"({"t": "key", "on": true})", std::nullopt},  // only the compact members count
      {R"({"t":"chat","on":true})", std::nullopt},
      {R"({"on":true})", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe{\"t\":\"key\",\"on\":true}", true},  // invalid UTF-8 around the members
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_key_message(c.text), c.want) << c.text;
  }
}

TEST(ParseKeyMessage, OwnMessagesReadBack) {
  // The messages the code itself sends parse back to their own state.
  EXPECT_EQ(parse_key_message(kKeyOnMessage), true);
  EXPECT_EQ(parse_key_message(kKeyOffMessage), false);
}

}  // namespace
}  // namespace mv::voice
