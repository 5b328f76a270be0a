#pragma once

// The handheld-radio colour of the transmitted voice: band limits at 220 Hz and
// 3600 Hz, a +2 dB presence lift at 1800 Hz, a soft saturator run at twice the
// sample rate, and a little of the dry input mixed back. Every f32 operation is in
// a fixed order, so two runs over the same input give the same samples.

#include <array>
#include <cstddef>
#include <cstdint>

#include "voice/dsp.h"

namespace mv::voice {

class RadioFx {
 public:
  static constexpr std::size_t kShapeSize = 8192;
  static constexpr std::size_t kInterpTaps = 128;
  static constexpr std::size_t kHalfBandTaps = 128;
  static constexpr std::size_t kHalfBandRing = 256;
  static_assert(kInterpTaps == kHalfBandTaps, "the two dot products run in one loop");

  RadioFx();

  // Replaces each of the `count` samples by its processed value; the state runs on
  // from call to call.
  void process(std::int16_t* samples, std::size_t count);

  float shape(float v) const;

  const std::array<float, kShapeSize>& shape_table() const { return shape_; }
  const std::array<float, kInterpTaps>& interpolator_taps() const { return interp_taps_; }
  const std::array<float, kHalfBandTaps>& half_band_taps() const { return half_band_taps_; }

 private:
  // The biquad of the effect accumulates in its own order: b1·x1 comes first.
  struct Section {
    Biquad q;
    float process(float v) {
      const float y = ((((q.b1 * q.x1) + (q.b0 * v)) + (q.b2 * q.x2)) - (q.a1 * q.y1)) - (q.a2 * q.y2);
      q.x2 = q.x1;
      q.x1 = v;
      q.y2 = q.y1;
      q.y1 = y;
      return y;
    }
  };

  std::array<float, kShapeSize> shape_{};
  std::array<float, kInterpTaps> interp_taps_{};
  std::array<float, kInterpTaps> interp_ring_{};
  std::array<float, kHalfBandTaps> half_band_taps_{};
  std::array<float, kHalfBandRing> half_band_ring_{};
  std::size_t interp_pos_ = 0;
  std::size_t half_band_pos_ = 0;
  Section high_pass_;
  Section low_pass_;
  Section peaking_;
};

}  // namespace mv::voice
