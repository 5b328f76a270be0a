#pragma once
// What the panel's controls show for a snapshot: LED ring, knob angles, lamps, meters and
// the channel the display follows. Pure functions, shared by the painting and its tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "panel/canvas.h"
#include "panel/drawing.h"
#include "panel/layout.h"
#include "panel/listening.h"
#include "voice/mixer.h"

namespace mv::panel {

struct PanelSnapshot;

inline constexpr float kDialRadius = 80;
inline constexpr float kSmallKnobRadius = 25;
inline constexpr float kLedRingRadius = 93;
inline constexpr std::size_t kLedCount = 48;

constexpr Point centre_of(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// LED i of the ring around the dial, from -135 degrees through the top to +135.
float led_angle(std::size_t i);
Point led_position(std::size_t i);
// LEDs lit for a level (clamped to 0..1): those with level * 48 > i.
std::size_t lit_led_count(float level);

struct RingLevel {
  float level = 0;
  Colour colour;
};
// Six times the microphone level in red while transmitting, else the received signal in
// cyan while the receiver is busy.
RingLevel ring_level(const PanelSnapshot& s);

// VOL sweeps -135..+135 degrees over 0..1.5, SQL over 0..9.
float volume_knob_angle(float volume);
float squelch_knob_angle(std::uint8_t squelch);
// Tick p of a knob scale with n intervals.
float scale_tick_angle(unsigned p, unsigned n);

// The scanned memory while scanning (when that slot is stored), else the tuned channel.
ListenedChannel listened_channel(const PanelSnapshot& s);

// The lamp of memory button `slot`: off when empty, amber on the listened channel, dim
// amber otherwise.
Lamp memory_lamp(const PanelSnapshot& s, std::size_t slot);

// Signal bars lit for the receive status (0..5).
std::size_t signal_bars(const voice::ReceiveStatus& rx);
// Microphone meter segments lit (0..16).
std::size_t mic_segments(float mic_level);

// The brightness step q = round(24 v) of a band-scope value, v taken within 0..1 (not a
// number as 0).
int scope_step(float value);

// A band-scope row as runs of equal brightness step; runs with q = 0 are left out.
struct ScopeRun {
  std::size_t start, end;  // bins start .. end - 1
  int q;
  bool operator==(const ScopeRun&) const = default;
};
std::vector<ScopeRun> scope_runs(const float* values, std::size_t count);

}  // namespace mv::panel
