/*
 * Tests how a station's attribute values are parsed and stored per peer in the shared mixer.
 * parse_station_frequency takes only decimal digits with at most one leading plus, between
 * 30000000 and 3000000000 inclusive. parse_roger is on only for the exact text "1".
 * read_attributes writes both values on every call.
 */
#include <gtest/gtest.h>

#include "voice/attributes.h"

namespace mv::voice {
namespace {

TEST(ParseStationFrequency, AcceptsDigitsWithOptionalPlusWithinRange) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  // The range ends are tested one past each side; 64-bit-overflowing texts must fail rather than
  // wrap into range.
  const Case cases[] = {
      {"146520000", 146'520'000},
      {"+146520000", 146'520'000},
      {"30000000", 30'000'000},
      {"3000000000", 3'000'000'000},
      {"0000146520000", 146'520'000},
      {"29999999", std::nullopt},
      {"3000000001", std::nullopt},
      {"146520000.0", std::nullopt},
      {"-1", std::nullopt},
      {"-146520000", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++146520000", std::nullopt},
      {" 146520000", std::nullopt},
      {"146520000 ", std::nullopt},
      {"146_520_000", std::nullopt},
      {"0x8bbb5c0", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_station_frequency(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(ParseRoger, OnlyTheTextOneIsOn) {
  EXPECT_TRUE(parse_roger("1"));
  for (const char* off : {"0", "true", "01", "1 ", "", "yes"}) EXPECT_FALSE(parse_roger(off)) << off;
  EXPECT_FALSE(parse_roger(std::nullopt));
}

TEST(ReadAttributes, StoresBothValuesEveryTime) {
  SharedMixer mixer;
  // Copies the peer's entry under the mixer's lock; at() throws if the room or peer was never
  // stored.
  auto peer = [&] { return mixer.with_lock([](ReceiveMixer& m) { return m.rooms.at("room").at("peer"); }); };
  read_attributes(mixer, "room", "peer", {{"f", "+146520000"}, {"rb", "1"}});
  EXPECT_EQ(peer().frequency, 146'520'000u);
  EXPECT_TRUE(peer().roger);
  // A later map without them clears both: the complete map replaces the old values.
  read_attributes(mixer, "room", "peer", {{"other", "x"}});
  EXPECT_EQ(peer().frequency, std::nullopt);
  EXPECT_FALSE(peer().roger);
  // Texts that fail to parse clear the values rather than leaving the earlier ones.
  read_attributes(mixer, "room", "peer", {{"f", "146520000.0"}, {"rb", "true"}});
  EXPECT_EQ(peer().frequency, std::nullopt);
  EXPECT_FALSE(peer().roger);
}

}  // namespace
}  // namespace mv::voice
