/*
 * Tests the offset model, which maps the distance between an own and a tuned frequency to a
 * channel colour. offset_position turns the two frequencies into a row and an eased fraction s, or
 * nothing when they are too far apart. colour_at, signal_at and noise_at read the colour at that
 * position. squelch_threshold and opens_squelch then decide whether that signal passes. The tests
 * check exact rows on both sides, smoothstep easing between rows, the 25 kHz edge, a signal that
 * never rises with offset, and the squelch levels.
 */
#include "voice/offset_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mv::voice {
namespace {

// The own frequency sits far from zero, so kOwn - offset never wraps for any offset tried here.
constexpr std::uint64_t kOwn = 146'520'000;

// Compares all six fields with a float tolerance and tags each failure with the offset, because
// one loop covers many cases.
void expect_colour(const ChannelColour& got, const ChannelColour& want, std::uint64_t offset) {
  EXPECT_FLOAT_EQ(got.signal, want.signal) << offset;
  EXPECT_FLOAT_EQ(got.gain, want.gain) << offset;
  EXPECT_FLOAT_EQ(got.lowpass_hz, want.lowpass_hz) << offset;
  EXPECT_FLOAT_EQ(got.noise, want.noise) << offset;
  EXPECT_FLOAT_EQ(got.dropout_rate, want.dropout_rate) << offset;
  EXPECT_FLOAT_EQ(got.drive, want.drive) << offset;
}

TEST(OffsetModel, RowsAreMetExactlyAtTheirOffsets) {
  struct Case {
    std::uint64_t offset;
    ChannelColour want;
  };
  // Fields run signal, gain, lowpass_hz, noise, dropout_rate, drive. In the 5500 case, signal is
  // (0.85 + 0.55) / 2 = 0.7 and noise is (0.08 + 0.35) / 2 = 0.215.
  const std::vector<Case> cases = {
      {0, {1.0f, 1.0f, 3600.0f, 0.0f, 0.0f, 1.0f}},
      {500, {1.0f, 1.0f, 3600.0f, 0.0f, 0.0f, 1.0f}},
      {250, {1.0f, 1.0f, 3600.0f, 0.0f, 0.0f, 1.0f}},
      {3000, {0.85f, 0.9f, 3000.0f, 0.08f, 0.0f, 1.2f}},
      {8000, {0.55f, 0.4f, 1800.0f, 0.35f, 1.5f, 2.0f}},
      {15000, {0.25f, 0.1f, 1200.0f, 0.7f, 4.0f, 3.0f}},
      {25000, {0.06f, 0.0f, 900.0f, 0.9f, 0.0f, 3.0f}},
      // Midway between 3 and 8 kHz: t = 0.5 and the smoothstep keeps it at 0.5.
      {5500, {0.7f, 0.65f, 2400.0f, 0.215f, 0.75f, 1.6f}},
  };
  for (const auto& [offset, want] : cases) {
    // Each offset is tried above and below the own frequency, so the colour must depend only on
    // the distance.
    for (const std::uint64_t frequency : {kOwn + offset, kOwn - offset}) {
      const auto position = offset_position(kOwn, frequency);
      ASSERT_TRUE(position) << offset;
      expect_colour(colour_at(*position), want, offset);
      // These are exact comparisons: signal_at and noise_at must give the very same floats as the
      // matching fields of colour_at.
      EXPECT_EQ(signal_at(*position), colour_at(*position).signal);
      EXPECT_EQ(noise_at(*position), colour_at(*position).noise);
    }
  }
}

TEST(OffsetModel, MidpointPositionIsOneHalf) {
  const auto position = offset_position(kOwn, kOwn + 5500);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->row, 2u);
  // An exact compare works here because at t = 0.5 the smoothstep gives 0.25 * (3 - 1) = 0.5
  // exactly in float.
  EXPECT_EQ(position->s, 0.5f);
}

TEST(OffsetModel, SmoothstepEasesIntoTheRows) {
  // A quarter of the way from 8 to 15 kHz: t = 0.25, s = (3 - 0.5) * 0.0625.
  const auto position = offset_position(kOwn, kOwn + 9750);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->row, 3u);
  EXPECT_FLOAT_EQ(position->s, 0.15625f);
  // The signal moves from the 8 kHz row's 0.55 toward 0.25 by s. That gives 0.55 - 0.3 * 0.15625 =
  // 0.503125.
  EXPECT_FLOAT_EQ(signal_at(*position), (0.25f - 0.55f) * 0.15625f + 0.55f);
}

TEST(OffsetModel, RangeEndsAt25Kilohertz) {
  EXPECT_TRUE(offset_position(kOwn, kOwn + 25'000));
  EXPECT_TRUE(offset_position(kOwn, kOwn - 25'000));
  EXPECT_FALSE(offset_position(kOwn, kOwn + 25'001));
  EXPECT_FALSE(offset_position(kOwn, kOwn - 25'001));
  // Frequencies far apart in either order give no position, so the difference must not wrap into a
  // small offset.
  EXPECT_FALSE(offset_position(0, UINT64_MAX));
  EXPECT_FALSE(offset_position(UINT64_MAX, 0));
}

TEST(OffsetModel, SignalFallsWithOffset) {
  // The start value 2.0 is above every row's signal, so the first step always passes. EXPECT_LE
  // allows flat stretches such as 0 to 500 Hz.
  float previous = 2.0f;
  for (std::uint64_t offset = 0; offset <= 25'000; offset += 100) {
    const float signal = signal_at(*offset_position(kOwn, kOwn + offset));
    EXPECT_LE(signal, previous) << offset;
    previous = signal;
  }
}

TEST(OffsetModel, SquelchThresholds) {
  // Levels 0 and 1 admit everything, and every level from 9 up, 255 included, stays at 0.85.
  const std::vector<std::pair<std::uint8_t, float>> cases = {{0, 0.0f}, {1, 0.0f},  {2, 0.04f},  {5, 0.28f},
                                                             {8, 0.7f}, {9, 0.85f}, {10, 0.85f}, {255, 0.85f}};
  for (const auto& [level, threshold] : cases) EXPECT_EQ(squelch_threshold(level), threshold) << int(level);
}

TEST(OffsetModel, SignalAtTheThresholdOpensTheSquelch) {
  EXPECT_TRUE(opens_squelch(0.85f, squelch_threshold(9)));
  // 0.8499999 is the float just below 0.85, so the compare is inclusive at the threshold.
  EXPECT_FALSE(opens_squelch(0.8499999f, squelch_threshold(9)));
  // Exactly 3 kHz away is exactly the 3 kHz row, which squelch 9 still admits.
  EXPECT_TRUE(opens_squelch(signal_at(*offset_position(kOwn, kOwn + 3000)), squelch_threshold(9)));
  // The test expects even one hertz past the 3 kHz row to ease the signal below squelch 9's
  // threshold.
  EXPECT_FALSE(opens_squelch(signal_at(*offset_position(kOwn, kOwn + 3001)), squelch_threshold(9)));
}

}  // namespace
}  // namespace mv::voice
