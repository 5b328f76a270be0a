/*
 * Colours 16-bit voice in place, one sample at a time. Each sample goes through three biquad
 * sections in series. A 128-tap interpolator then makes a second value for each input, and both
 * values go through the table saturator. A half-band filter turns each pair back into one sample,
 * and some of the dry input is mixed in. The constructor builds the table and both tap sets once.
 * process carries the filter states, both rings and their positions from call to call.
 */
#include "voice/radio_fx.h"

#include <algorithm>
#include <cmath>

namespace mv::voice {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;

double blackman(double f) { return (0.42 - 0.5 * std::cos(kTwoPi * f)) + 0.08 * std::cos(kFourPi * f); }

}  // namespace

RadioFx::RadioFx() {
  for (std::size_t k = 0; k < kShapeSize; ++k) {
    // x runs from -1 at k = 0, through 0 at k = 4096, to just under 1 at k = 8191.
    const float x = static_cast<float>(2 * k) * 0.0001220703125f + -1.0f;
    shape_[k] = (((x * 6.0f) * 20.0f) * 0.017453292f) / ((std::fabs(x) * 3.0f) + 3.1415927f);
  }
  for (std::size_t i = 0; i < kInterpTaps; ++i) {
    const double e = ((static_cast<double>(i) - 64.0) + 0.5) * kPi;
    const double s = e == 0.0 ? 1.0 : std::sin(e) / e;
    const double f = (static_cast<double>(i) + 0.5) * 0.0078125;
    interp_taps_[i] = static_cast<float>(blackman(f) * s);
  }
  for (std::size_t k = 0; k < kHalfBandTaps; ++k) {
    const double j = static_cast<double>(2 * k + 1);
    // j is always odd, so e is never zero and needs no guard against division by zero.
    const double e = (j - 128.0) * kHalfPi;
    const double s = 0.5 * std::sin(e) / e;
    const double f = j * 0.00390625;
    half_band_taps_[k] = static_cast<float>(blackman(f) * s);
  }
  high_pass_.q.set_coefficients(0.98712653f, -1.9742531f, 0.98712653f, -1.9738437f, 0.97466248f);
  low_pass_.q.set_coefficients(0.045326706f, 0.090653412f, 0.045326706f, -1.4821581f, 0.66346484f);
  peaking_.q.set_coefficients(1.0268277f, -1.7432420f, 0.76594883f, -1.7432420f, 0.79277653f);
}

float RadioFx::shape(float v) const {
  v = std::min(1.0f, std::max(-1.0f, v));
  const float pos = ((v + 1.0f) * 8191.0f) * 0.5f;
  const float floored = std::floor(pos);
  // NaN and negative positions count as the first entry.
  const std::size_t i = floored >= 0.0f ? std::min<std::size_t>(8190, static_cast<std::size_t>(floored)) : 0;
  const float fr = pos - static_cast<float>(i);
  return (fr * shape_[i + 1]) + ((1.0f - fr) * shape_[i]);
}

void RadioFx::process(std::int16_t* samples, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    const float x = static_cast<float>(samples[n]) * 0.000030517578125f;
    float v = high_pass_.process(x);
    v = low_pass_.process(v);
    v = peaking_.process(v);

    const std::size_t c = interp_pos_;
    interp_ring_[c] = v;
    // The even value is the filtered input from 64 samples back. The & masks only work because 128
    // and 256 are powers of two, which lets an unsigned wrap in c - i or p - 1 - 2i still land on
    // the right slot.
    const float even = interp_ring_[(c + 64) & (kInterpTaps - 1)];
    const std::size_t p = half_band_pos_;
    half_band_ring_[p] = shape(even);

    // The two dot products are independent sums, each in its own fixed order; running
    // them side by side lets the two chains of additions overlap.
    float odd = -0.0f;
    float acc = -0.0f;
    for (std::size_t i = 0; i < kInterpTaps; ++i) {
      odd += interp_taps_[i] * interp_ring_[(c - i) & (kInterpTaps - 1)];
      acc += half_band_taps_[i] * half_band_ring_[(p - 1 - 2 * i) & (kHalfBandRing - 1)];
    }
    interp_pos_ = (c + 1) & (kInterpTaps - 1);
    // The other taps fall only on odd slots behind p, which hold the odd values. This centre tap,
    // at weight 0.5, falls on the even value written 64 input samples ago.
    acc = acc + half_band_ring_[(p + 128) & (kHalfBandRing - 1)] * 0.5f;
    const float shaped_odd = shape(odd);
    half_band_ring_[(p + 1) & (kHalfBandRing - 1)] = shaped_odd;
    half_band_pos_ = (p + 2) & (kHalfBandRing - 1);

    // With x = 0.5 and acc = 0.4: 0.1 + 0.34 = 0.44, times 32768 gives 14417.92, which rounds to
    // 14418.
    const float out = std::round(((x * 0.2f) + (acc * 0.85f)) * 32768.0f);
    samples[n] = static_cast<std::int16_t>(std::clamp(out, -32768.0f, 32767.0f));
  }
}

}  // namespace mv::voice
