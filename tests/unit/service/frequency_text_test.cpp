/*
 * Checks the conversions between frequencies in hertz and the text the user reads and types.
 * format_mhz writes megahertz with four decimals, step_label names a tuning step in k or M, and
 * parse_mhz reads typed megahertz back to hertz or refuses the text.
 */
#include "service/frequency_text.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace mv::service {
namespace {

TEST(FrequencyText, FormatMhzTruncatesBelowHundredsOfHz) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {146'520'000, "146.5200"},    {146'520'099, "146.5200"}, {30'000'000, "30.0000"},
      {3'000'000'000, "3000.0000"}, {145'000'500, "145.0005"}, {0, "0.0000"},
  };
  for (const auto& [hz, text] : cases) EXPECT_EQ(format_mhz(hz), text) << hz;
}

// 12.5 kHz keeps its fraction, while whole kilohertz and megahertz are written without one.
TEST(FrequencyText, StepLabelsOfEveryStepSize) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1000, "1k"}, {5000, "5k"}, {12'500, "12.5k"}, {25'000, "25k"}, {100'000, "100k"}, {1'000'000, "1M"},
  };
  for (const auto& [step, label] : cases) EXPECT_EQ(step_label(step), label) << step;
}

// A trailing dot and leading zeros are allowed, a comma works as the decimal mark, and Unicode
// white space is trimmed from both ends, the no-break and ideographic spaces included.
TEST(FrequencyText, ParseMhzAccepts) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"146.52", 146'520'000},
      {"146,52", 146'520'000},
      {"  146.52  ", 146'520'000},
      {"\t146.52\t", 146'520'000},
      {"\n146.52\r\n", 146'520'000},
      {"\u00a0146.52\u3000", 146'520'000},  // no-break space, ideographic space
      {"146", 146'000'000},
      {"146.", 146'000'000},
      {"30", 30'000'000},
      {"3000", 3'000'000'000},
      {"3000.000000", 3'000'000'000},
      {"145.000001", 145'000'001},
      {"0030.5", 30'500'000},
  };
  for (const auto& [text, hz] : cases) EXPECT_EQ(parse_mhz(text), std::optional<std::uint64_t>(hz)) << text;
}

// The range is 30 to 3000 MHz inclusive, so 29.999999 and 3000.000001 fail. Seven decimals are
// refused because 146.5200001 would need a fraction of a hertz. Signs, units, a leading dot, inner
// spaces, a comma as a thousands separator and non-ASCII digits also fail.
TEST(FrequencyText, ParseMhzRefuses) {
  const std::vector<std::string> cases = {
      "",
      "   ",
      ".5",
      "29.999999",
      "3000.000001",
      "10000",
      "146.5200001",
      "+146",
      "-146",
      "146.5.2",
      "1,46.5",
      "146 .5",
      "146MHz",
      "\u0661\u0664\u0666",  // Arabic-Indic digits
      "146\xff",
      "0",
      "29",
      "\xc0\xa0"
      "146",          // an overlong encoding of a space is not white space
      "146\xe3\x80",  // a truncated ideographic space neither
  };
  for (const auto& text : cases) EXPECT_EQ(parse_mhz(text), std::nullopt) << text;
}

}  // namespace
}  // namespace mv::service
