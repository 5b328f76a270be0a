/*
 * Checks the JSON record reader. parse_json_record_text builds a JsonValue tree, and
 * read_json_record<T> parses text and then calls the read_json overload for T. That overload asks
 * a RecordReader for each field with required or optional, and finish decides on the whole record.
 * A record may also come as a positional array whose elements fill the fields in the order they
 * are asked for. Duplicate known keys, wrong types, numbers out of range, bad UTF-8, a byte-order
 * mark, trailing text and excessive depth all make a record unreadable.
 */
#include "service/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using mv::service::JsonValue;
using mv::service::parse_json_record_text;
using mv::service::read_json_record;
using mv::service::RecordReader;

// Records shaped like the web service's answers, declared the way their readers are.
struct Me {
  bool allowed = false;
  std::optional<std::string> reason;
  bool operator==(const Me&) const = default;
};

// The order of these calls fixes which element of a positional array fills which field: [true,
// "r"] sets allowed and then reason.
bool read_json(const JsonValue& value, Me& me) {
  RecordReader record(value);
  record.required("allowed", me.allowed);
  record.optional("reason", me.reason);
  return record.finish();
}

struct Session {
  std::string token;
};
struct TokenCheck {
  Session session;
};

bool read_json(const JsonValue& value, Session& session) {
  // required returns the reader itself, so a record can be read in one chained expression.
  return RecordReader(value).required("token", session.token).finish();
}
bool read_json(const JsonValue& value, TokenCheck& check) {
  // A nested record is read through its own read_json overload, so the session member must itself
  // be a readable Session.
  return RecordReader(value).required("session", check.session).finish();
}

struct Release {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;
};

// notes is optional text. When it is absent it keeps its default, but null is refused, whereas for
// a std::optional field null means absent.
bool read_json(const JsonValue& value, Release& release) {
  RecordReader record(value);
  record.required("version", release.version);
  record.optional("notes", release.notes);
  record.required("url", release.url);
  record.required("signature", release.signature);
  return record.finish();
}

struct MeCase {
  std::string text;
  std::optional<Me> expected;  // none: unreadable
};

// Unknown members may repeat and nest freely, and escaped keys match once unescaped. A known key
// given twice, a key in other case, a reason that is not text, and any text that is not exactly
// one JSON value are unreadable.
TEST(JsonRecord, ReadsAnAccountAnswer) {
  const std::vector<MeCase> cases = {
      {R"({"allowed": true})", Me{true, std::nullopt}},
      {R"({"allowed": false, "reason": "not_member"})", Me{false, "not_member"}},
      {R"({"reason": null, "allowed": true})", Me{true, std::nullopt}},
      {R"({"id": 7, "allowed": true, "extra": {"a": [1, {"b": null}]}, "more": [[]]})", Me{true, std::nullopt}},
      {" \t\r\n{\"allowed\":true}\n\n  ", Me{true, std::nullopt}},
      {R"([true, "r"])", Me{true, "r"}},
      {R"([true])", Me{true, std::nullopt}},
      {R"({"allowed": true, "unknown": 1, "unknown": 2})", Me{true, std::nullopt}},
      {R"({"allowed": true, "reason": "caf\u00e9 \u2603"})", Me{true, "caf\xc3\xa9 \xe2\x98\x83"}},
      {R"({"all\u006fwed": true})", Me{true, std::nullopt}},
      // Unreadable bodies.
      {R"({})", std::nullopt},
      {R"({"reason": "x"})", std::nullopt},
      {R"({"allowed": "true"})", std::nullopt},
      {R"({"allowed": 1})", std::nullopt},
      {R"({"allowed": null})", std::nullopt},
      {R"({"Allowed": true})", std::nullopt},
      {R"({"allowed": true, "allowed": true})", std::nullopt},
      {R"({"allowed": true, "reason": 5})", std::nullopt},
      {R"({"allowed": true} {})", std::nullopt},
      {R"({"allowed": true} x)", std::nullopt},
      {R"({"allowed": true)", std::nullopt},
      {R"({"allowed": true, "x": tru})", std::nullopt},
      {R"({"allowed": true,})", std::nullopt},
      {R"({"allowed": true} // note)", std::nullopt},
      {R"([true, "r", 3])", std::nullopt},
      {R"([])", std::nullopt},
      {R"(true)", std::nullopt},
      {R"("text")", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xef\xbb\xbf{\"allowed\": true}", std::nullopt},
      {"<html>forbidden</html>", std::nullopt},
      {"{\"allowed\": true, \"reason\": \"\xff\"}", std::nullopt},
      {"{\"allowed\": true, \"reason\": \"\xc0\xaf\"}", std::nullopt},      // overlong '/'
      {"{\"allowed\": true, \"reason\": \"\xed\xa0\x80\"}", std::nullopt},  // encoded surrogate
      {"{\"allowed\": true, \"reason\": \"\xe2\x98\"}", std::nullopt},      // cut short
      {"{\"allowed\": true, \"reason\": \"\\ud800\"}", std::nullopt},       // unpaired escape
      {"{\"allowed\": true, \"reason\": \"a\x01\"}", std::nullopt},         // raw control character
      {std::string("{\"allowed\": true}\0", 18), std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_json_record<Me>(c.text);
    if (c.expected) {
      // read.error() explains why a case that should have read was refused.
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

TEST(JsonRecord, ReadsNestedRecords) {
  auto check = read_json_record<TokenCheck>(R"({"user": {"id": 1}, "session": {"id": 2, "token": "abc"}})");
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->session.token, "abc");
  // The positional form applies at both levels: the outer array's only element is the session,
  // itself given as an array holding the token.
  EXPECT_EQ(read_json_record<TokenCheck>(R"([["abc"]])")->session.token, "abc");
  EXPECT_FALSE(read_json_record<TokenCheck>(R"({"session": {}})").has_value());
  EXPECT_FALSE(read_json_record<TokenCheck>(R"({"session": null})").has_value());
  EXPECT_FALSE(read_json_record<TokenCheck>(R"({"session": {"token": "a", "token": "b"}})").has_value());
}

TEST(JsonRecord, OptionalTextWithoutNullKeepsItsDefault) {
  auto release = read_json_record<Release>(R"({"version": "0.2.0", "url": "/u", "signature": "c2ln"})");
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->notes, "");
  EXPECT_EQ(release->url, "/u");
  EXPECT_FALSE(
      read_json_record<Release>(R"({"version": "0.2.0", "notes": null, "url": "/u", "signature": "s"})").has_value());
  EXPECT_FALSE(read_json_record<Release>(R"({"version": "0.2.0", "url": "/u"})").has_value());
}

// Holds one field of each numeric kind the reader tells apart: an 8-bit and a 64-bit unsigned
// integer and a 32-bit float.
struct Widths {
  std::uint8_t u8 = 0;
  std::uint64_t u64 = 0;
  float f = 0;
};

bool read_json(const JsonValue& value, Widths& w) {
  return RecordReader(value).optional("u8", w.u8).optional("u64", w.u64).optional("f", w.f).finish();
}

TEST(JsonRecord, NumbersKeepTheirWidth) {
  struct Case {
    std::string text;
    bool readable;
  };
  // Integer fields take only plain literals within their type's range, with no sign (not even -0),
  // fraction, exponent or leading zero. A float field takes any JSON number except one that would
  // round to infinity, which the two long digit strings on either side of that boundary show. Tiny
  // values are accepted and become zero.
  const std::vector<Case> cases = {
      {R"({"u8": 0})", true},
      {R"({"u8": 255})", true},
      {R"({"u8": 256})", false},
      {R"({"u8": -1})", false},
      {R"({"u8": -0})", false},
      {R"({"u8": 1.0})", false},
      {R"({"u8": 1e0})", false},
      {R"({"u8": "1"})", false},
      {R"({"u8": null})", false},
      {R"({"u8": true})", false},
      {R"({"u64": 18446744073709551615})", true},
      {R"({"u64": 18446744073709551616})", false},
      {R"({"u64": 01})", false},
      {R"({"f": 1})", true},
      {R"({"f": -2})", true},
      {R"({"f": 1e-50})", true},
      {R"({"f": 1e400})", false},
      {R"({"f": 1e39})", false},
      {R"({"f": -3.5e38})", false},
      {R"({"f": 3.4028235e38})", true},
      {R"({"f": 340282356779733661637539395458142568447})", true},
      {R"({"f": 340282356779733661637539395458142568448})", false},
      {R"({"f": null})", false},
      {R"({"f": "1"})", false},
      {R"({"f": .5})", false},
      {R"({"f": NaN})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_json_record<Widths>(c.text).has_value(), c.readable) << c.text;

  EXPECT_EQ(read_json_record<Widths>(R"({"u64": 18446744073709551615})")->u64, UINT64_MAX);
  // Read as a 64-bit float, then rounded to the nearest 32-bit float.
  EXPECT_EQ(read_json_record<Widths>(R"({"f": 0.1})")->f, 0.1f);
  EXPECT_EQ(read_json_record<Widths>(R"({"f": 1})")->f, 1.0f);
  // 16777217 needs 25 significant bits, one more than a float has, so it rounds to 16777216.
  EXPECT_EQ(read_json_record<Widths>(R"({"f": 16777217})")->f, 16777216.0f);
  // -0 is refused for an integer field but reads as negative zero into a float.
  EXPECT_TRUE(std::signbit(read_json_record<Widths>(R"({"f": -0})")->f));
  EXPECT_EQ(read_json_record<Widths>(R"({"f": 1e-50})")->f, 0.0f);
  // The one f32 whose shortest text, rounded through a 64-bit float, lands on the float
  // next to it: rounded straight from the text it reads back.
  EXPECT_EQ(read_json_record<Widths>(R"({"f": 7.038531e-26})")->f, 7.038531e-26f);
  EXPECT_EQ(read_json_record<Widths>(R"({"f": -7.038531e-26})")->f, -7.038531e-26f);
  // Confirms that this value really does round differently through a double, so the two checks
  // above test something.
  EXPECT_NE(static_cast<float>(7.038531e-26), 7.038531e-26f);
}

// Builds an object whose x member holds depth nested empty arrays, making the whole text depth + 1
// levels deep.
std::string nested(std::size_t depth) { return "{\"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}"; }

TEST(JsonRecord, DepthIsBounded) {
  // The object itself is one level.
  EXPECT_TRUE(read_json_record<Widths>(nested(mv::service::kMaxJsonDepth - 1)).has_value());
  // With kMaxJsonDepth arrays inside the object the text is one level past the limit.
  EXPECT_FALSE(read_json_record<Widths>(nested(mv::service::kMaxJsonDepth)).has_value());
  // Far deeper than any stack would survive if it were read recursively.
  EXPECT_FALSE(read_json_record<Widths>(nested(1'000'000)).has_value());
  // The raw parser refuses a million unclosed brackets by itself, before any record reader is
  // involved.
  EXPECT_FALSE(parse_json_record_text(std::string(1'000'000, '[')).has_value());
}

TEST(JsonRecord, KeepsRepeatedMembersInOrder) {
  // An object is kept as an ordered list of key and value pairs with duplicates included, and
  // negative integers and fractions are stored as JsonNegative and JsonFloat.
  auto value = parse_json_record_text(R"({"a": 1, "b": [null, -3, 2.5], "a": "x"})");
  ASSERT_TRUE(value.has_value());
  const auto* members = value->get_if<mv::service::JsonObject>();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].key, "a");
  EXPECT_EQ((*members)[2].key, "a");
  EXPECT_EQ(*(*members)[2].value.get_if<std::string>(), "x");
  const auto& items = *(*members)[1].value.get_if<mv::service::JsonArray>();
  EXPECT_TRUE(items[0].is_null());
  EXPECT_EQ(items[1].get_if<mv::service::JsonNegative>()->value, -3);
  EXPECT_EQ(items[2].get_if<mv::service::JsonFloat>()->f64, 2.5);
}

}  // namespace
