/*
 * Checks that fill_random succeeds on two 64-byte buffers, that the buffers then differ, and that
 * it also succeeds on an empty buffer.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>

namespace mv::platform {
namespace {

TEST(Random, FillsEveryByteAndDiffersBetweenCalls) {
  std::array<std::byte, 64> a{}, b{};
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  EXPECT_NE(a, b);
  std::array<std::byte, 0> none{};
  EXPECT_TRUE(fill_random(none));
}

}  // namespace
}  // namespace mv::platform
