#pragma once

// The channel-offset model: how far a station sits from the listener's frequency
// decides its signal strength and how its voice is coloured. Pure; callers hold the
// mixer lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace mv::voice {

// One row of the profile; the columns are interpolated between rows.
struct OffsetProfileRow {
  float offset_khz;
  float signal;        // strength compared with the squelch and shown on the meter
  float gain;          // factor on the voice
  float lowpass_hz;    // cutoff of the speaker's 4th-order low-pass
  float noise;         // hiss level and loudness of the squelch cues
  float dropout_rate;  // average dropouts per second
  float drive;         // soft-clipping drive
};

inline constexpr std::array<OffsetProfileRow, 6> OFFSET_PROFILE = {{
    {0.0f, 1.0f, 1.0f, 3600.0f, 0.0f, 0.0f, 1.0f},
    {0.5f, 1.0f, 1.0f, 3600.0f, 0.0f, 0.0f, 1.0f},
    {3.0f, 0.85f, 0.9f, 3000.0f, 0.08f, 0.0f, 1.2f},
    {8.0f, 0.55f, 0.4f, 1800.0f, 0.35f, 1.5f, 2.0f},
    {15.0f, 0.25f, 0.1f, 1200.0f, 0.7f, 4.0f, 3.0f},
    {25.0f, 0.06f, 0.0f, 900.0f, 0.9f, 0.0f, 3.0f},
}};

// Thresholds of squelch levels 1 to 9; level 0 uses the first.
inline constexpr std::array<float, 9> SQUELCH_THRESHOLDS = {0.0f, 0.04f, 0.1f, 0.18f, 0.28f, 0.4f, 0.55f, 0.7f, 0.85f};

// Widest offset still heard, in Hz.
inline constexpr std::uint64_t kMaxOffsetHz = 25'000;

// Where an offset falls in the profile: the lower row of its pair and the smoothstep
// position between the two.
struct OffsetPosition {
  std::size_t row;
  float s;
};

// The profile's columns at one position.
struct ChannelColour {
  float signal;
  float gain;
  float lowpass_hz;
  float noise;
  float dropout_rate;
  float drive;
};

// None when the station is more than 25 kHz away.
std::optional<OffsetPosition> offset_position(std::uint64_t own_frequency, std::uint64_t frequency);

float interpolate(float lower, float upper, float s);
ChannelColour colour_at(const OffsetPosition& position);
float signal_at(const OffsetPosition& position);
float noise_at(const OffsetPosition& position);

float squelch_threshold(std::uint8_t level);
inline bool opens_squelch(float signal, float threshold) { return signal >= threshold; }

}  // namespace mv::voice
