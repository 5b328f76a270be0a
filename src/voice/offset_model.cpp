/*
 * Turns the gap between the listener's frequency and a station's into a position in the offset
 * profile. The profile's columns are then read at that position by linear interpolation.
 * offset_position yields the row and smoothstep weight that colour_at, signal_at and noise_at
 * consume. Its row is at most 4, so row + 1 stays inside the six-row table.
 */
#include "voice/offset_model.h"

#include <algorithm>

namespace mv::voice {

std::optional<OffsetPosition> offset_position(std::uint64_t own_frequency, std::uint64_t frequency) {
  // Absolute difference, taken this way so the unsigned subtraction cannot wrap.
  const std::uint64_t offset = own_frequency > frequency ? own_frequency - frequency : frequency - own_frequency;
  if (offset > kMaxOffsetHz) return std::nullopt;
  const float v = static_cast<float>(offset) / 1000.0f;
  std::size_t row = 4;
  if (v <= 0.5f) {
    row = 0;
  } else if (v <= 3.0f) {
    row = 1;
  } else if (v <= 8.0f) {
    row = 2;
  } else if (v <= 15.0f) {
    row = 3;
  }
  const float lower = OFFSET_PROFILE[row].offset_khz;
  const float upper = OFFSET_PROFILE[row + 1].offset_khz;
  const float t = std::clamp((v - lower) / std::max(upper - lower, 1e-6f), 0.0f, 1.0f);
  // Smoothstep 3t² − 2t³: 5000 Hz gives v 5, row 2, t 0.4, s 0.352.
  return OffsetPosition{row, (3.0f - (t + t)) * (t * t)};
}

float interpolate(float lower, float upper, float s) { return (upper - lower) * s + lower; }

ChannelColour colour_at(const OffsetPosition& position) {
  const OffsetProfileRow& a = OFFSET_PROFILE[position.row];
  const OffsetProfileRow& b = OFFSET_PROFILE[position.row + 1];
  const float s = position.s;
  return {interpolate(a.signal, b.signal, s),
          interpolate(a.gain, b.gain, s),
          interpolate(a.lowpass_hz, b.lowpass_hz, s),
          interpolate(a.noise, b.noise, s),
          interpolate(a.dropout_rate, b.dropout_rate, s),
          interpolate(a.drive, b.drive, s)};
}

float signal_at(const OffsetPosition& position) {
  return interpolate(OFFSET_PROFILE[position.row].signal, OFFSET_PROFILE[position.row + 1].signal, position.s);
}

float noise_at(const OffsetPosition& position) {
  return interpolate(OFFSET_PROFILE[position.row].noise, OFFSET_PROFILE[position.row + 1].noise, position.s);
}

// Level 0 clamps to the first threshold, and levels above 9 to the last.
float squelch_threshold(std::uint8_t level) { return SQUELCH_THRESHOLDS[std::clamp<std::uint8_t>(level, 1, 9) - 1]; }

}  // namespace mv::voice
