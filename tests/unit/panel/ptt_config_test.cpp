#include "panel/ptt_config.h"

#include <gtest/gtest.h>

namespace {

// Until the panel's first tick nothing may key the station, and no capture is running.
TEST(PttConfig, StartsWithTheSettingsKeyAndBothFlagsOff) {
  mv::panel::PttConfig config("CapsLock");
  EXPECT_EQ(config.bound_key(), "CapsLock");
  EXPECT_FALSE(config.allowed.load());
  EXPECT_FALSE(config.capture.load());
}

TEST(PttConfig, MatchesTheBoundKeyByteForByte) {
  mv::panel::PttConfig config("CapsLock");
  EXPECT_TRUE(config.matches("CapsLock"));
  EXPECT_FALSE(config.matches("capslock"));
  EXPECT_FALSE(config.matches("CapsLock "));
  EXPECT_FALSE(config.matches(""));
  config.set_bound_key("Mouse2");
  EXPECT_TRUE(config.matches("Mouse2"));
  EXPECT_FALSE(config.matches("CapsLock"));
}

}  // namespace
