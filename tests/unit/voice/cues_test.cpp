/*
 * Pins the output of synth_cue for every cue kind: fixed lengths, and identical samples for the
 * same seed. Seeds change the noise only in cues that draw noise. The tests also check silent
 * edges and gaps, how squelch bursts scale with station noise, and the start state cue_noise
 * derives from a seed. A local biquad designer confirms that the filter constants match their
 * formulas at 48000 Hz. A byte hash of each cue's samples at seed 2024 catches any change to the
 * arithmetic.
 */
#include "voice/cues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace mv::voice {
namespace {

// The order here lines up index by index with the lengths and the recorded hashes below. DialTick
// appears twice, once with big_step set. The squelch cues carry a noise level of 0.3.
const std::vector<Cue> kEveryCue = {
    {CueId::DialTick},
    {CueId::DialTick, true},
    {CueId::TransmitStart},
    {CueId::TransmitEnd},
    {CueId::SquelchOpen, false, 0.3f},
    {CueId::SquelchTail, false, 0.3f},
    {CueId::RogerBeep},
    {CueId::PowerOn},
    {CueId::PowerOff},
    {CueId::SuccessBeep},
    {CueId::ErrorBeep},
    {CueId::ButtonClick},
    {CueId::ActivityCrackle},
};

// For example, a DialTick with big_step set prints as its numeric id followed by " big".
std::string name_of(const Cue& cue) { return std::to_string(static_cast<int>(cue.id)) + (cue.big_step ? " big" : ""); }

TEST(Cues, LengthsAreFixed) {
  const std::vector<std::size_t> lengths = {230,   422,  1228, 345,   2400, 9600, 6720,
                                            31488, 7488, 4800, 21600, 1200, 1920};
  ASSERT_EQ(lengths.size(), kEveryCue.size());
  for (std::size_t i = 0; i < kEveryCue.size(); ++i) {
    EXPECT_EQ(synth_cue(kEveryCue[i], 7).size(), lengths[i]) << name_of(kEveryCue[i]);
  }
}

TEST(Cues, SameSeedSameSamples) {
  for (const Cue& cue : kEveryCue) {
    EXPECT_EQ(synth_cue(cue, 12345), synth_cue(cue, 12345)) << name_of(cue);
  }
}

TEST(Cues, ConsecutiveSeedsChangeTheNoise) {
  for (const Cue& cue : {Cue{CueId::DialTick}, Cue{CueId::DialTick, true}, Cue{CueId::TransmitStart},
                         Cue{CueId::TransmitEnd}, Cue{CueId::SquelchOpen}, Cue{CueId::SquelchTail}, Cue{CueId::PowerOn},
                         Cue{CueId::PowerOff}, Cue{CueId::ActivityCrackle}}) {
    EXPECT_NE(synth_cue(cue, 41), synth_cue(cue, 42)) << name_of(cue);
  }
  // Tones and chirps alone draw no noise.
  for (const Cue& cue :
       {Cue{CueId::RogerBeep}, Cue{CueId::SuccessBeep}, Cue{CueId::ErrorBeep}, Cue{CueId::ButtonClick}}) {
    // These cues synthesize the same samples for any seed, so they draw no noise.
    EXPECT_EQ(synth_cue(cue, 41), synth_cue(cue, 42)) << name_of(cue);
  }
}

TEST(Cues, NoiseStateIsNeverZero) {
  for (const std::uint64_t seed : {0ull, 1ull, 2ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull}) {
    const Xorshift64 noise = cue_noise(seed);
    EXPECT_NE(noise.state, 0u);
    // The low bit is forced to 1, so the state is never zero. A zero xorshift state would stay
    // zero forever.
    EXPECT_EQ(noise.state & 1u, 1u);
  }
  // Pins the exact mixing of seed 1, not just the nonzero rule.
  EXPECT_EQ(cue_noise(1).state, (0x9E3779B97F4A7C15ull & ~1ull) ^ 0xD1B5ull);
}

TEST(Cues, TonesStartAndEndSilent) {
  struct ToneEdge {
    Cue cue;
    std::vector<std::size_t> zero_at;
  };
  const std::vector<ToneEdge> cases = {
      {{CueId::RogerBeep}, {0, 3359, 3360, 6719}},
      {{CueId::SuccessBeep}, {0, 1679, 1680, 3119, 3120, 4799}},
      {{CueId::ErrorBeep}, {0, 4319, 4320, 7199, 7200, 11519, 21599}},
      {{CueId::ButtonClick}, {0, 1199}},
  };
  for (const auto& [cue, zero_at] : cases) {
    const std::vector<float> samples = synth_cue(cue, 3);
    for (const std::size_t k : zero_at) EXPECT_EQ(samples[k], 0.0f) << name_of(cue) << " at " << k;
    // The sample right after the first proves the tone is not all silence.
    EXPECT_NE(samples[1], 0.0f) << name_of(cue);
  }
}

TEST(Cues, GapsAreSilent) {
  const std::vector<float> start = synth_cue({CueId::TransmitStart}, 9);
  // TransmitStart is silent for 576 samples starting at 345, which leaves 307 of its 1228 after
  // the gap.
  for (std::size_t k = 345; k < 345 + 576; ++k) ASSERT_EQ(start[k], 0.0f) << k;
  const std::vector<float> power_on = synth_cue({CueId::PowerOn}, 9);
  for (std::size_t k = 768; k < 768 + 1440; ++k) ASSERT_EQ(power_on[k], 0.0f) << k;
}

float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (const float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

// A burst's amplitude is base + noise × 0.25: 0.12 for the opening, 0.3 for the tail.
TEST(Cues, SquelchBurstsScaleWithTheStationsNoise) {
  for (const auto& [id, base] : {std::pair{CueId::SquelchOpen, 0.12f}, std::pair{CueId::SquelchTail, 0.3f}}) {
    const float quiet = peak(synth_cue({id, false, 0.0f}, 5));
    for (const float noise : {0.35f, 0.9f}) {
      const float loud = peak(synth_cue({id, false, noise}, 5));
      // With the same seed the burst shape is identical, so only the amplitude changes. For noise
      // 0.35 on the opening, (0.0875 + 0.12) / 0.12 ≈ 1.729. On the tail it is (0.0875 + 0.3) /
      // 0.3 ≈ 1.292.
      EXPECT_NEAR(loud / quiet, ((noise * 0.25f) + base) / base, 1e-4f) << name_of({id}) << " noise " << noise;
    }
  }
}

TEST(Cues, NoiseBurstAppendsAndRampsFromSilence) {
  std::vector<float> samples = {0.5f};
  Xorshift64 state = cue_noise(1);
  noise_burst(samples, state, 0.01f, 1.0f, 0.0f, 0.05f);
  // The burst is appended after the existing sample and adds 480 samples.
  ASSERT_EQ(samples.size(), 1u + 480u);
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_EQ(samples[1], 0.0f);  // ramp = t / 0.0001 = 0 at k = 0
  EXPECT_NE(samples[2], 0.0f);
}

// The listed filter constants are the RBJ cookbook designs at 48000 Hz.
struct RbjCase {
  const char* name;
  std::array<double, 5> listed;  // b0, b1, b2, a1, a2
  std::array<double, 5> designed;
};

// The coefficients are divided by a0, so a0 is 1 and only five remain. With neither flag set, this
// returns the band-pass form whose b0 is alpha and whose b1 is zero.
std::array<double, 5> rbj(bool lowpass, bool highpass, double f, double q) {
  const double w = 2.0 * std::numbers::pi * f / 48000.0;
  const double alpha = std::sin(w) / (2.0 * q);
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  if (lowpass) return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
  if (highpass) return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
  return {alpha / a0, 0.0, -alpha / a0, -2 * c / a0, (1 - alpha) / a0};
}

TEST(Cues, FilterConstantsAreTheCookbookDesigns) {
  const std::vector<RbjCase> cases = {
      {"click high-pass", {0.92174762, -1.8434952, 0.92174762, -1.8320767, 0.85491377}, rbj(false, true, 1200, 1)},
      {"burst band-pass", {0.11812163, 0, -0.11812163, -1.7227774, 0.76375675}, rbj(false, false, 1650, 0.8)},
      {"burst low-pass", {0.084757276, 0.16951455, 0.084757276, -1.1822766, 0.5213057}, rbj(true, false, 5200, 1)},
  };
  for (const auto& c : cases) {
    // A tolerance of 1e-7 allows for rounding in the listed constants.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(c.listed[i], c.designed[i], 1e-7) << c.name << " " << i;
  }
}

// Guards the arithmetic order: any change to an operation shows as a changed hash.
std::uint64_t fnv1a(const std::vector<float>& samples) {
  // These are the 64-bit FNV-1a start value and prime.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const float s : samples) {
    // Hashing the raw bits makes a last-bit rounding difference, or -0.0 versus 0.0, change the
    // result.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(s);
    for (int b = 0; b < 4; ++b) {
      // Each float's four bytes are fed lowest first.
      h ^= (bits >> (8 * b)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

TEST(Cues, SamplesMatchTheRecordedHashes) {
  // Seed 2024, in the order of kEveryCue.
  const std::vector<std::uint64_t> expected = {
      0xc95d5d4611d58daeull, 0x32af4c41c566e4dcull, 0xf7163794d0726a49ull, 0xbf1a4d2486d43785ull, 0xd4f298b222154788ull,
      0xffed34464ccf8f66ull, 0x73a51774ea6d419dull, 0xbd47a5d5c961adbdull, 0xb6b3c060ff2d4175ull, 0xa8d89176208108d9ull,
      0x6f6eb2074029d6eaull, 0x38b19baf27284830ull, 0xab7ebb3e2e65db93ull,
  };
  ASSERT_EQ(expected.size(), kEveryCue.size());
  for (std::size_t i = 0; i < kEveryCue.size(); ++i) {
    // A mismatch here with all lengths still equal points to a change in an operation or its
    // order.
    EXPECT_EQ(fnv1a(synth_cue(kEveryCue[i], 2024)), expected[i]) << name_of(kEveryCue[i]);
  }
}

}  // namespace
}  // namespace mv::voice
