/*
 * Runs profile_from_args over a table of argument lists. The value after the first exact
 * "--profile" past the program path is kept only in ASCII letters, digits, "_" and "-", then cut
 * to 32 characters. "default" is returned when the option, its value or every kept character is
 * missing.
 */
#include "app/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ProfileCase {
  std::vector<std::string_view> args;
  std::string expected;
};

TEST(Profile, ChosenFromCommandLine) {
  // Forty characters are cut to 32. In the padded case below, filtering runs before the cut, so
  // ten spaces plus 30 letters keep all 30.
  const std::string forty(40, 'a');
  const std::vector<ProfileCase> cases = {
      {{"radio"}, "default"},
      {{}, "default"},
      {{"radio", "--profile"}, "default"},
      {{"radio", "--profile", ""}, "default"},
      {{"radio", "--profile", "work"}, "work"},
      {{"radio", "--profile", "two words"}, "twowords"},
      {{"radio", "--profile", "../x"}, "x"},
      {{"radio", "--profile", "\xc3\xa9\xc3\xa8\xc3\xa0"}, "default"},
      {{"radio", "--profile", forty}, std::string(32, 'a')},
      {{"radio", "--profile", "          abcdefghijklmnopqrstuvwxyzABCD"}, "abcdefghijklmnopqrstuvwxyzABCD"},
      {{"radio", "--profile", "first", "--profile", "second"}, "first"},
      {{"radio", "--profile=work"}, "default"},
      {{"radio", "--PROFILE", "work"}, "default"},
      {{"radio", "--profile", "--verbose"}, "--verbose"},
      {{"radio", "extra", "--profile", "a_b-c", "more"}, "a_b-c"},
      {{"--profile", "x"}, "default"},  // the program path is never the option
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mv::app::profile_from_args(c.args), c.expected) << "case expecting " << c.expected;
  }
}

}  // namespace
