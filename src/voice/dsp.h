#pragma once

// The primitives every sound of the voice engine is built from and measured with.
// Each fixes the order of its f32 operations, so that renders are identical to the
// sample.

#include <cmath>
#include <cstdint>
#include <span>

namespace mv::voice {

// RBJ audio-cookbook section, coefficients already divided by a0, in direct form I.
struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  void set_coefficients(float nb0, float nb1, float nb2, float na1, float na2) {
    b0 = nb0, b1 = nb1, b2 = nb2, a1 = na1, a2 = na2;
  }

  float process(float x) {
    const float y = (((b0 * x + b1 * x1) + b2 * x2) - a1 * y1) - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// 64-bit xorshift generator (13, 7, 17). A state of zero stays zero forever.
struct Xorshift64 {
  std::uint64_t state;

  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Uniform in [-1, 1).
  float signed_unit() { return (static_cast<float>(next() >> 40) * 0x1p-24f) * 2.0f + -1.0f; }
  // Uniform in [0, 1), drawn as (n + 1) * 0.5 from the signed draw.
  float unit() { return (signed_unit() + 1.0f) * 0.5f; }
};

// RMS of a piece of sound at full scale 1, summed in sample order in f32; not a
// number for an empty piece.
inline float rms_level(std::span<const std::int16_t> samples) {
  float sum = -0.0f;
  for (const std::int16_t s : samples) {
    const float x = static_cast<float>(s) * 0x1p-15f;
    sum = sum + x * x;
  }
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace mv::voice
