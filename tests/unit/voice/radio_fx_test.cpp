/*
 * Tests RadioFx, which processes int16 blocks in place through a dry term and a delayed wet path.
 * The wet path is built from a shaping table, interpolator taps and half-band taps. The tests pin
 * table entries exactly, along with shaping at and beyond full scale. They also fix the outputs
 * for silence, an impulse and a square wave, check that splitting a block anywhere changes
 * nothing, and pin a hash of every sample of a long run.
 */
#include "voice/radio_fx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mv::voice {
namespace {

// Takes the block by value and returns the processed copy, so the caller's input is left as it
// was.
std::vector<std::int16_t> run(RadioFx& fx, std::vector<std::int16_t> block) {
  fx.process(block.data(), block.size());
  return block;
}

TEST(RadioFx, TablesHoldTheirNamedValues) {
  RadioFx fx;
  EXPECT_EQ(fx.shape_table()[0], -0.34101823f);
  EXPECT_EQ(fx.shape_table()[4096], 0.0f);
  EXPECT_EQ(fx.shape_table()[8191], 0.34097561f);
  // The equal entries at 63 and 64 show each tap set is symmetric about its middle.
  EXPECT_EQ(fx.interpolator_taps()[63], 0.63646257f);
  EXPECT_EQ(fx.interpolator_taps()[64], 0.63646257f);
  EXPECT_EQ(fx.half_band_taps()[63], 0.31823128f);
  EXPECT_EQ(fx.half_band_taps()[64], 0.31823128f);
}

TEST(RadioFx, ShapeUsesTheTableEndsAtAndBeyondFullScale) {
  RadioFx fx;
  const auto& t = fx.shape_table();
  EXPECT_EQ(fx.shape(1.0f), t[8191]);
  EXPECT_EQ(fx.shape(7.5f), t[8191]);
  EXPECT_EQ(fx.shape(-1.0f), t[0]);
  EXPECT_EQ(fx.shape(-3.0f), t[0]);
  // Zero falls halfway between entries 4095 and 4096 and blends them equally. Since entry 4096 is
  // 0, the result is half of entry 4095.
  EXPECT_EQ(fx.shape(0.0f), 0.5f * t[4096] + 0.5f * t[4095]);
  EXPECT_LT(fx.shape(0.0f), 0.0f);
}

TEST(RadioFx, SilenceGivesSixtyFourZerosThenMinusTwo) {
  RadioFx fx;
  const auto out = run(fx, std::vector<std::int16_t>(1000, 0));
  // The first 64 outputs are exactly zero, and every one after is a steady -2.
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < 64 ? 0 : -2) << "sample " << i;
}

TEST(RadioFx, ImpulseGivesTheDryTermFirstAndTheWetResponseLater) {
  RadioFx fx;
  std::vector<std::int16_t> in(400, 0);
  in[0] = 32767;
  const auto out = run(fx, in);
  // 6553 is one fifth of 32767 (6553.4) with the fraction dropped.
  EXPECT_EQ(out[0], 6553);
  // Up to the wet path's 128-sample lag only its near-silent floor shows.
  for (std::size_t i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
  for (std::size_t i = 64; i < 128; ++i) EXPECT_LE(std::abs(out[i]), 4) << i;
  // At 128 the delayed wet response arrives, well above the floor.
  EXPECT_GT(out[128], 500);
}

TEST(RadioFx, FullScaleSquareWaveSettlesNearHalfThePeak) {
  RadioFx fx;
  std::vector<std::int16_t> in(48000);
  // Each period is 48 samples, half at the top and half at the bottom. The last 4800 samples, 100
  // periods, are measured after the output settles.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i % 48) < 24 ? 32767 : -32768;
  const auto out = run(fx, in);
  const auto [lo, hi] = std::minmax_element(out.end() - 4800, out.end());
  // About ±15070 in round figures; the exact f32 arithmetic settles at these peaks.
  EXPECT_EQ(*hi, 15065);
  EXPECT_EQ(*lo, -15066);
}

TEST(RadioFx, BlocksOfAnyLengthContinueTheSameState) {
  std::vector<std::int16_t> in(960);
  std::uint32_t x = 12345;
  for (auto& s : in) {
    // A linear congruential generator whose top 16 bits give a repeatable noise input.
    x = x * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>(x >> 16);
  }
  RadioFx whole;
  const auto one = run(whole, in);

  RadioFx split;
  std::vector<std::int16_t> two = in;
  // Zero-length calls at both ends of each half must leave the state untouched.
  split.process(two.data(), 0);
  split.process(two.data(), 480);
  split.process(two.data() + 480, 0);
  split.process(two.data() + 480, 480);
  EXPECT_EQ(one, two);

  RadioFx odd;
  std::vector<std::int16_t> three = in;
  // The pieces of 1, 700 and 259 cover all 960 samples.
  odd.process(three.data(), 1);
  odd.process(three.data() + 1, 700);
  odd.process(three.data() + 701, 259);
  EXPECT_EQ(one, three);
}

TEST(RadioFx, EmptyBlockChangesNothing) {
  RadioFx fx;
  // With a length of zero, even a null pointer is allowed and changes no state.
  fx.process(nullptr, 0);
  const auto out = run(fx, std::vector<std::int16_t>(64, 0));
  EXPECT_EQ(out, std::vector<std::int16_t>(64, 0));
}

}  // namespace
}  // namespace mv::voice

namespace mv::voice {
namespace {

// Pins every output sample of a long, loud, noisy run (with silent stretches), so a
// change in the order of any f32 operation shows.
TEST(RadioFx, LongRunMatchesItsPinnedFingerprint) {
  std::vector<std::int16_t> in(96000);
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < in.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    // Of every 4800 samples, the first 1200 are silent and the rest are noise.
    in[i] = (i % 4800) < 1200 ? 0 : static_cast<std::int16_t>(x >> 16);
  }
  RadioFx fx;
  fx.process(in.data(), in.size());
  // An FNV-1a hash over each sample's 16 bits, taken as unsigned.
  std::uint64_t hash = 1469598103934665603ull;
  for (std::int16_t s : in) {
    hash ^= static_cast<std::uint16_t>(s);
    hash *= 1099511628211ull;
  }
  // The hash is printed in hex on failure, so the new value can be read off.
  EXPECT_EQ(hash, 0xf3ece15483c1169full) << std::hex << hash;
}

}  // namespace
}  // namespace mv::voice
