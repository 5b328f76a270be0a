/*
 * Checks version comparison and parsing against tables of texts. is_newer_version decides whether
 * a remote version beats the local one, and parse_version turns a text into numeric parts plus a
 * pre-release flag. The rows show that leading letters v or V are skipped, missing parts count as
 * zero, and parts compare as numbers. A release beats a pre-release with the same numbers, and a
 * part too large for 64 bits reads as zero.
 */
#include "service/update_version.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using mv::service::is_newer_version;
using mv::service::parse_version;
using mv::service::ParsedVersion;

// One row: whether `remote` counts as newer than `local`.
struct NewerCase {
  std::string_view remote;
  std::string_view local;
  bool newer;
};

TEST(UpdateVersion, RemoteAgainstLocal) {
  const NewerCase cases[] = {
      {"0.1.1", "0.1.0", true},
      {"0.2", "0.1.0", true},
      {"1", "0.1.0", true},
      {"v0.1.1", "0.1.0", true},
      {"vv0.1.1", "0.1.0", true},
      {"0.1.0", "0.1.0", false},
      {"0.1", "0.1.0", false},  // padded with zeros
      {"0.1.0.0", "0.1.0", false},
      {"0.1.0.1", "0.1.0", true},
      {"0.0.9", "0.1.0", false},
      {"0.10.0", "0.9.0", true},  // numbers, not text
      {"0.9.0", "0.10.0", false},
      // Pre-releases: only a release beats a pre-release of the same numbers.
      {"0.1.0-beta", "0.1.0", false},
      {"0.1.0", "0.1.0-beta", true},
      {"0.1.0-rc2", "0.1.0-rc1", false},
      {"0.2.0-beta", "0.1.0", true},
      // Odd texts.
      {"V0.2.0", "0.1.0", true},  // "V0" reads as 0, then 2
      {"0.1.0+build", "0.1.0", false},
      {"", "0.1.0", false},
      {"1.+2", "1.1", true},
      {" \t0.1.1\n", "0.1.0", true},
      {"99999999999999999999.0", "0.1.0", false},  // too large for 64 bits: 0
      {"18446744073709551615", "18446744073709551614", true},
  };
  for (const auto& c : cases) {
    // The message quotes both texts, so a failing row shows its white space too.
    EXPECT_EQ(is_newer_version(c.remote, c.local), c.newer) << '"' << c.remote << "\" against \"" << c.local << '"';
  }
}

struct ParseCase {
  std::string_view text;
  // The expected numeric parts, then whether a pre-release marker was seen.
  ParsedVersion parsed;
};

TEST(UpdateVersion, Parsed) {
  // "1.+2" keeps the 2 but "1.++2" yields 0, so at most one plus is skipped; a minus ends the
  // numbers and sets the pre-release flag.
  const ParseCase cases[] = {
      {"0.1.0", {{0, 1, 0}, false}},
      {"vv1.2", {{1, 2}, false}},
      {"V0.2.0", {{0, 2, 0}, false}},
      {"0.1.0+build", {{0, 1, 0}, false}},
      {"", {{0}, false}},
      {"1.+2", {{1, 2}, false}},
      {"1.++2", {{1, 0}, false}},
      {"1.-2", {{1, 0}, true}},
      {"1..3", {{1, 0, 3}, false}},
      {"0.2.0-beta-2", {{0, 2, 0}, true}},
      {"-", {{0}, true}},
      {"\xe2\x80\x83"
       "2.0\xc2\xa0",
       {{2, 0}, false}},  // Unicode white space around it
      {"1.\xc3\xa9", {{1, 0}, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.parsed) << '"' << c.text << '"';
  }
}

}  // namespace
