/*
 * Checks the JSON writer. format_json_f32 writes a float as short text that reads back to the same
 * bits, append_json_string quotes and escapes text and replaces bytes that are not UTF-8, and
 * JsonWriter builds objects and arrays through chained calls in a compact or indented layout.
 * Floats are also read back through the record reader so the writer and reader are checked against
 * each other.
 */
#include "service/json_write.h"

#include "service/json_read.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using mv::service::format_json_f32;
using mv::service::JsonLayout;
using mv::service::JsonWriter;

TEST(JsonWrite, FloatTexts) {
  struct Case {
    float value;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Whole values keep a .0. Plain decimals run from 1e-6 up to 1e12 and exponents with a sign are
  // used outside that range, while infinities and NaN become null.
  const std::vector<Case> cases = {
      {0.8f, "0.8"},
      {0.7f, "0.7"},
      {0.35f, "0.35"},
      {1.0f, "1.0"},
      {412.0f, "412.0"},
      {96.5f, "96.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-3.25f, "-3.25"},
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {1e-7f, "1e-7"},
      {5e-7f, "5e-7"},
      {2.5e-7f, "2.5e-7"},
      {-2.5e-7f, "-2.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1.5e20f, "1.5e+20"},
      {1e20f, "1e+20"},
      {16777216.0f, "16777216.0"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {inf, "null"},
      {-inf, "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_f32(c.value), c.text) << c.value;
}

TEST(JsonWrite, SumsOfTenthsUseTheShortestText) {
  // 0.85 reached in f32 arithmetic is written with as few digits as read back the same.
  const float sum = 0.8f + 0.05f;
  const std::string text = format_json_f32(sum);
  EXPECT_EQ(std::strtof(text.c_str(), nullptr), sum);
  EXPECT_LE(text.size(), 10u) << text;
  EXPECT_EQ(format_json_f32(0.1f + 0.2f), "0.3");
  EXPECT_EQ(format_json_f32(0.7f + 0.1f), "0.8");
}

// Writes a value and reads it back through the record reader.
float through_json(float value) {
  // The array makes the text a complete document for the parser, and the result stays NaN if
  // parsing fails, so any failure shows up as a mismatch.
  const auto parsed = mv::service::parse_json_record_text("[" + format_json_f32(value) + "]");
  float back = std::numeric_limits<float>::quiet_NaN();
  if (parsed) mv::service::read_json(parsed->get_if<mv::service::JsonArray>()->front(), back);
  return back;
}

TEST(JsonWrite, FloatsReadBackExactly) {
  // Every 10007th bit pattern across the whole 32-bit range, and the one value whose
  // shortest text goes astray when rounded through a 64-bit float.
  std::vector<float> values = {7.038531e-26f, -7.038531e-26f};
  // The counter is 64-bit so it can step past UINT32_MAX and stop. Steps of 10007 sample about 429
  // 000 patterns, subnormals and negatives among them.
  for (std::uint64_t bits = 0; bits <= UINT32_MAX; bits += 10007) {
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  for (float value : values) {
    if (!std::isfinite(value)) continue;
    const std::string text = format_json_f32(value);
    // Bit patterns are compared rather than float values, so a neighbouring float or a different
    // zero counts as a mismatch.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)), std::bit_cast<std::uint32_t>(value))
        << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(through_json(value)), std::bit_cast<std::uint32_t>(value)) << text;
  }
}

TEST(JsonWrite, StringEscapes) {
  std::string out;
  mv::service::append_json_string(out, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f \xc3\xa9\xe2\x98\x83", 19));
  // Only the quote, the backslash and control bytes below 0x20 are escaped, using the short forms
  // where JSON has them. The slash, DEL and multi-byte UTF-8 are copied as they are.
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xc3\xa9\xe2\x98\x83\"");
  out.clear();
  mv::service::append_json_string(out, std::string("a\0b", 3));
  EXPECT_EQ(out, "\"a\\u0000b\"");
  out.clear();
  // Bytes that are not UTF-8 (a stray byte, a cut sequence, a surrogate) become U+FFFD.
  mv::service::append_json_string(out,
                                  "a\xff"
                                  "b\xe2\x98"
                                  "c\xed\xa0\x80");
  // The cut sequence becomes a single U+FFFD, while each of the surrogate's three bytes gets its
  // own.
  EXPECT_EQ(out,
            "\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd"
            "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(JsonWrite, CompactBody) {
  JsonWriter body(JsonLayout::Compact);
  body.begin_object()
      .key("provider")
      .string("discord")
      .key("callbackURL")
      .string("http://h/x?a=1&b=2")
      .key("disableRedirect")
      .boolean(true)
      .key("n")
      .number(std::uint64_t{7})
      .key("list")
      .begin_array()
      .null()
      .number(1.5f)
      .begin_object()
      .end_object()
      .end_array()
      .end_object();
  EXPECT_EQ(
      body.text(),
      R"({"provider":"discord","callbackURL":"http://h/x?a=1&b=2","disableRedirect":true,"n":7,"list":[null,1.5,{}]})");
  // take moves the text out of an rvalue writer, so a temporary can be built and emptied in one
  // expression.
  EXPECT_EQ(std::move(JsonWriter(JsonLayout::Compact).begin_object().end_object()).take(), "{}");
}

TEST(JsonWrite, PrettyLayout) {
  // The pretty layout indents two spaces per level and puts a space after each colon, and it
  // writes empty arrays and objects on one line.
  JsonWriter w(JsonLayout::Pretty);
  w.begin_object()
      .key("a")
      .number(std::uint8_t{1})
      .key("list")
      .begin_array()
      .begin_object()
      .key("hz")
      .number(std::uint64_t{146520000})
      .key("tone")
      .null()
      .end_object()
      .null()
      .end_array()
      .key("empty")
      .begin_array()
      .end_array()
      .key("none")
      .begin_object()
      .end_object()
      .key("last")
      .boolean(false)
      .end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"hz\": 146520000,\n"
            "      \"tone\": null\n"
            "    },\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"last\": false\n"
            "}");
}

}  // namespace
