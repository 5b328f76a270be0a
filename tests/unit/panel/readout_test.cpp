/*
 * Checks the seven-segment frequency readout from text to drawing. segment_mask maps one code
 * point to a segment bit mask. readout_text turns a frequency, or a typed entry with its cursor,
 * into text. readout_cells splits that text into cells and folds each decimal point onto the cell
 * before it. segment_hexagons, readout_cell_x and paint_readout then turn the text into slanted
 * hexagon paths and point quads, recorded on a RecordingCanvas so counts, colours and positions
 * can be checked exactly.
 */
#include "panel/readout.h"

#include <gtest/gtest.h>

#include "panel/palette.h"
#include "recording_canvas.h"

namespace mv::panel {
namespace {

using testing::PathOp;
using testing::RecordingCanvas;
using testing::TextOp;

TEST(SegmentMask, EveryCharacterOfTheTable) {
  struct Case {
    const char32_t* chars;
    std::uint8_t mask;
  };
  // Each string lists every code point that must give that mask; the last row covers characters
  // with no shape, which must all give 0.
  const Case cases[] = {
      {U"0DO", 0x3f}, {U"1I", 0x06}, {U"2Z", 0x5b}, {U"3", 0x4f},    {U"4", 0x66},    {U"5Ss", 0x6d},
      {U"6", 0x7d},   {U"7", 0x07},  {U"8B", 0x7f}, {U"9g", 0x6f},   {U"Aa", 0x77},   {U"-", 0x40},
      {U"_", 0x08},   {U"b", 0x7c},  {U"c", 0x58},  {U"d", 0x5e},    {U"o", 0x5c},    {U"C", 0x39},
      {U"Ee", 0x79},  {U"Ff", 0x71}, {U"G", 0x3d},  {U"HX", 0x76},   {U"Jj", 0x1e},   {U"Ll", 0x38},
      {U"MNmn", 0x54}, {U"Pp", 0x73}, {U"Qq", 0x67}, {U"Rr", 0x50},  {U"Tt", 0x78},   {U"UVW", 0x3e},
      {U"uvw", 0x1c}, {U"Yy", 0x6e}, {U"h", 0x74},  {U" Kx.,é", 0x00},
  };
  for (const Case& c : cases) {
    // The code point is streamed on failure so the character that broke is named.
    for (const char32_t* p = c.chars; *p != 0; ++p) EXPECT_EQ(segment_mask(*p), c.mask) << static_cast<int>(*p);
  }
}

// Frequencies are grouped in threes from the right, so 146520000 Hz reads 146.520.000 and 3 GHz
// keeps four leading digits. An entry replaces the frequency and gets a cursor that is lit at 0
// and 0.24 s, blank at 0.26 s and lit again at 1.1 s; an empty entry shows only the cursor.
TEST(ReadoutText, FrequencyGroupsAndBlinkingCursor) {
  struct Case {
    std::uint64_t hz;
    std::optional<std::string> entry;
    float t;
    std::string want;
  };
  const Case cases[] = {
      {146'520'000, std::nullopt, 0, "146.520.000"},
      {30'000'000, std::nullopt, 0, "30.000.000"},
      {3'000'000'000, std::nullopt, 0, "3000.000.000"},
      {146'520'001, std::nullopt, 0, "146.520.001"},
      {146'520'000, "145.5", 0.0f, "145.5_"},
      {146'520'000, "145.5", 0.24f, "145.5_"},
      {146'520'000, "145.5", 0.26f, "145.5 "},
      {146'520'000, "", 1.1f, "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(readout_text(c.hz, c.entry, c.t), c.want);
}

// Flattens cells to one char each for comparison, with any code point of 0x80 or above shown as
// '?'.
std::string cell_chars(const std::vector<ReadoutCell>& cells) {
  std::string out;
  for (const ReadoutCell& c : cells) out += c.character < 0x80 ? static_cast<char>(c.character) : '?';
  return out;
}
// One char per cell: '.' where the cell's point is lit, a space otherwise.
std::string cell_points(const std::vector<ReadoutCell>& cells) {
  std::string out;
  for (const ReadoutCell& c : cells) out += c.point ? '.' : ' ';
  return out;
}

// Cells are right-aligned in ten, a '.' takes no cell and lights the point of the cell before it,
// so "146.520.000" gives nine digit cells with points on the third and sixth digits (indices 3 and
// 6). A leading '.' has no cell to light and is dropped, a doubled '.' lights one point, and text
// longer than ten cells is kept whole.
TEST(ReadoutCells, PadsToTenAndLightsPointsOfTheCellBefore) {
  struct Case {
    const char* text;
    const char* chars;
    const char* points;
  };
  const Case cases[] = {
      {"146.520.000", " 146520000", "   .  .   "},
      {"30.000.000", "  30000000", "   .  .   "},
      {"3000.000.000", "3000000000", "   .  .   "},
      {"145.5_", "     1455_", "       .  "},
      {".5", "         5", "          "},
      {"1..2", "        12", "        . "},
      {"12345678901_", "12345678901_", "            "},
      {"Kx", "        Kx", "          "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto cells = readout_cells(c.text);
    EXPECT_EQ(cell_chars(cells), c.chars);
    EXPECT_EQ(cell_points(cells), c.points);
  }
  // Input is UTF-8: two bytes decode to one code point, and a lone lead byte decodes to U+FFFD.
  EXPECT_EQ(readout_cells("\xC3\xA9").back().character, U'é');
  EXPECT_EQ(readout_cells("\xC3").back().character, U'\uFFFD');
}

TEST(SegmentHexagons, PointedEndsOnTheAxesWithTheSlant) {
  const auto hex = segment_hexagons(42);
  // Expected corners are written unslanted and sheared here: x gains 0.06 per unit above y = 138,
  // on top of the cell x of 42 passed in.
  auto slanted = [](float u, float y) { return Point{42 + u + 0.06f * (138 - y), y}; };
  // a: left tip, upper-left, upper-right, right tip, lower-right, lower-left.
  const Point a[6] = {slanted(3.6992f, 82.89f), slanted(6.5892f, 80.0f), slanted(27.4108f, 80.0f),
                      slanted(30.3008f, 82.89f), slanted(27.4108f, 85.78f), slanted(6.5892f, 85.78f)};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(hex[0][i].x, a[i].x, 1e-4f) << i;
    EXPECT_NEAR(hex[0][i].y, a[i].y, 1e-4f) << i;
  }
  // c: right vertical, lower half: upper tip, right corners, lower tip, left corners.
  const Point c[6] = {slanted(31.11f, 109.8092f), slanted(34.0f, 112.6992f), slanted(34.0f, 131.4108f),
                      slanted(31.11f, 134.3008f), slanted(28.22f, 131.4108f), slanted(28.22f, 112.6992f)};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(hex[2][i].x, c[i].x, 1e-4f) << i;
    EXPECT_NEAR(hex[2][i].y, c[i].y, 1e-4f) << i;
  }
  EXPECT_FLOAT_EQ(readout_cell_x(9), 438);
}

// Ten cells of seven segments give 70 paths. A segment counts as lit when its fill starts with the
// readout colour; everything else is ghosted.
TEST(PaintReadout, GhostsUnlitSegmentsAndGlowsLitOnes) {
  RecordingCanvas canvas;
  paint_readout(canvas, "146.520.000", ACCENT_AMBER, false);
  const auto paths = canvas.all<PathOp>();
  ASSERT_EQ(paths.size(), 70u);  // every segment of every cell
  std::size_t lit = 0, ghost = 0;
  // The digits' masks have 2, 4, 6, 5, 5 and four times 6 bits set, which gives 46 lit and 24
  // ghost segments.
  for (const PathOp& p : paths) (p.fill.from == ACCENT_AMBER ? lit : ghost)++;
  // 1 4 6 5 2 0 0 0 0 and a blank cell.
  EXPECT_EQ(lit, 2u + 4u + 6u + 5u + 5u + 6u + 6u + 6u + 6u);
  EXPECT_EQ(ghost, 70u - lit);
  const auto shadows = canvas.all<Shadow>();
  EXPECT_EQ(shadows.size(), lit + 2);  // one per lit segment, two lit points
  const auto quads = canvas.all<Quad>();
  // One point quad per cell; cell 3 holds the '6' before the first dot, so its point is lit and
  // cell 4's is ghosted.
  ASSERT_EQ(quads.size(), 10u);
  EXPECT_EQ(quads[3].fill.from, ACCENT_AMBER);
  EXPECT_FLOAT_EQ(quads[3].bounds.x, readout_cell_x(3) + 34.92f);
  EXPECT_EQ(quads[4].fill.from, kReadoutGhost);
  const auto texts = canvas.all<TextOp>();
  // The unit label is the last text drawn, dim when not typing.
  EXPECT_EQ(texts.back().text, "MHz");
  EXPECT_EQ(texts.back().colour, LABEL_DIM);

  RecordingCanvas typing;
  // While typing, the label gains a trailing symbol and takes the typing colour.
  paint_readout(typing, "145.5_", readout_colour(true, true), true);
  EXPECT_EQ(typing.all<TextOp>().back().text, "MHz \u23CE");
  EXPECT_EQ(typing.all<TextOp>().back().colour, ACCENT_CYAN);
}

// With both flags set the result is cyan, so the first flag outranks the second; the second alone
// gives its own colour and neither gives amber.
TEST(ReadoutColour, TypingBeatsTransmitting) {
  EXPECT_EQ(readout_colour(true, true), ACCENT_CYAN);
  EXPECT_EQ(readout_colour(false, true), rgb(0xFF7A5C));
  EXPECT_EQ(readout_colour(false, false), ACCENT_AMBER);
}

}  // namespace
}  // namespace mv::panel
