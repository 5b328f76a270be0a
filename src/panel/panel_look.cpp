/*
 * Maps a panel snapshot to what its controls show: ring LEDs, knob and tick angles, memory lamps,
 * signal and microphone meters and band-scope runs. Every angle lies on the same 270-degree sweep,
 * from -0.75π to +0.75π, and the functions read the snapshot without changing it.
 */
#include "panel/panel_look.h"

#include <algorithm>
#include <cmath>

#include "panel/palette.h"
#include "panel/render_radio.h"

namespace mv::panel {

float led_angle(std::size_t i) {
  // i = 0 gives -135 degrees, i = 47 gives +135, and i = 24 about +2.9.
  return static_cast<float>(i) / 47.0f * 1.5f * 3.1415927f - 0.75f * 3.1415927f;
}

Point led_position(std::size_t i) {
  const Point c = centre_of(layout::kDialKnob);
  return point_at(c.x, c.y, kLedRingRadius, led_angle(i));
}

std::size_t lit_led_count(float level) {
  // NaN, zero and negatives light nothing; e.g. level 0.5 gives v = 24 and the loop stops at n =
  // 24.
  if (!(level > 0)) return 0;
  const float v = std::min(level, 1.0f) * static_cast<float>(kLedCount);
  std::size_t n = 0;
  while (n < kLedCount && v > static_cast<float>(n)) ++n;
  return n;
}

RingLevel ring_level(const PanelSnapshot& s) {
  // The microphone level is multiplied by 6, so about 0.17 already fills the ring.
  if (s.voice_transmitting) return {6 * s.mic_level, ACCENT_RED};
  return {s.rx_status.busy ? s.rx_status.signal : 0.0f, ACCENT_CYAN};
}

float volume_knob_angle(float volume) {
  return std::clamp(volume / 1.5f, 0.0f, 1.0f) * 1.5f * 3.1415927f - 0.75f * 3.1415927f;
}

float squelch_knob_angle(std::uint8_t squelch) {
  return static_cast<float>(squelch) / 9.0f * 1.5f * 3.1415927f - 0.75f * 3.1415927f;
}

float scale_tick_angle(unsigned p, unsigned n) {
  return static_cast<float>(p) * 1.5f * 3.1415927f / static_cast<float>(n) - 0.75f * 3.1415927f;
}

ListenedChannel listened_channel(const PanelSnapshot& s) {
  // Slots above 3 and empty memories fall back to the tuned channel.
  if (s.scanning() && s.scan_slot <= 3) {
    if (const auto& memory = s.settings.memories[s.scan_slot]) return {memory->hz, memory->tone};
  }
  return {s.settings.hz, s.settings.tone};
}

Lamp memory_lamp(const PanelSnapshot& s, std::size_t slot) {
  const auto& memory = s.settings.memories[slot];
  if (!memory) return Lamp::off(ACCENT_AMBER);
  const ListenedChannel reference = listened_channel(s);
  if (memory->hz == reference.hz && memory->tone == reference.tone) return Lamp::lit(ACCENT_AMBER);
  return Lamp::lit(rgb(0x5A4A2C));
}

std::size_t signal_bars(const voice::ReceiveStatus& rx) {
  if (!rx.busy) return 0;
  const float s = rx.signal;
  return s >= 0.9f ? 5 : s >= 0.65f ? 4 : s >= 0.4f ? 3 : s >= 0.18f ? 2 : s > 0 ? 1 : 0;
}

std::size_t mic_segments(float mic_level) {
  float v = 6 * mic_level;
  if (!(v > 0)) v = 0;
  // E.g. mic_level 0.1 gives 0.6 of 16 = 9.6, rounded to 10 segments.
  return static_cast<std::size_t>(std::lround(std::min(v, 1.0f) * 16));
}

int scope_step(float value) {
  const float x = 24.0f * (std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f));
  // Halves round up, as lround does for x >= 0 (whose whole part and rest are exact).
  const int whole = static_cast<int>(x);
  return whole + (x - static_cast<float>(whole) >= 0.5f ? 1 : 0);
}

std::vector<ScopeRun> scope_runs(const float* values, std::size_t count) {
  std::vector<ScopeRun> runs;
  std::size_t start = 0;
  int q = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    // A -1 past the last bin differs from every step and closes the final run; e.g. values 0, 0.5,
    // 0.5 give steps 0, 12, 12 and one run {1, 3, 12}.
    const int qi = i < count ? scope_step(values[i]) : -1;
    if (i > 0 && qi == q) continue;
    if (i > 0 && q > 0) runs.push_back({start, i, q});
    start = i;
    q = qi;
  }
  return runs;
}

}  // namespace mv::panel
