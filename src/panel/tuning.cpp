/*
 * Carries out the panel's tuning actions on RadioState: frequency and menu steps, knob detents,
 * tone cycling, memories and the timed flash line. Each action edits state.settings in place and
 * returns the Effects (dial ticks, beeps, audio re-apply) for its caller to run. Actions that
 * change what is tuned stop a running scan and set retune_at 320 ms ahead, and each further change
 * pushes it out again.
 */
#include "panel/tuning.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "panel/radio_state.h"
#include "service/frequency_text.h"

namespace mv::panel {

namespace {

constexpr auto kFlashLife = std::chrono::milliseconds(2200);
constexpr auto kRetuneDelay = std::chrono::milliseconds(320);
constexpr std::int64_t kMhz = 1'000'000;
constexpr std::int64_t kActivityCrackleRange = 6000;

// f = old + n * unit, computed wide so that no n overflows, then clamped to the band.
std::uint64_t clamp_to_band(__int128 f) {
  // Clamping in 128 bits before narrowing means a result below zero or above 2^64 still lands on a
  // band edge instead of wrapping.
  return static_cast<std::uint64_t>(
      std::clamp<__int128>(f, static_cast<__int128>(kBandLow), static_cast<__int128>(kBandHigh)));
}

// True when any speaker that is speaking sits near hz: one at 145,000,000 Hz is near 145,005,000
// (5000 < 6000) but not 145,006,000.
bool speaking_near(const std::vector<voice::ActiveSpeaker>& speakers, std::uint64_t hz) {
  return std::ranges::any_of(speakers, [hz](const voice::ActiveSpeaker& speaker) {
    const std::int64_t difference = static_cast<std::int64_t>(speaker.frequency) - static_cast<std::int64_t>(hz);
    return speaker.speaking && std::abs(difference) < kActivityCrackleRange;
  });
}

}  // namespace

void set_flash(RadioState& state, const std::string& text) { state.flash_message.emplace(text, state.now() + kFlashLife); }

std::string current_flash(const RadioState& state) {
  // Shows up to, but not including, the expiry instant; an expired message stays stored but reads
  // as empty.
  if (state.flash_message && state.now() < state.flash_message->second) return state.flash_message->first;
  return {};
}

void schedule_retune(RadioState& state) { state.retune_at = state.now() + kRetuneDelay; }

void stop_scan(RadioState& state) {
  if (!state.scanning()) return;
  state.scan_next_hop.reset();
  schedule_retune(state);
}

Effects tune(RadioState& state, std::int64_t n, bool big) {
  if (n == 0 || !state.powered) return {};
  if (state.menu) {
    const std::int64_t count = static_cast<std::int64_t>(
        state.update_state.is(UpdateState::Kind::Idle) ? kMenuItems : kMenuItemsWithUpdate);
    // A stored cursor past the current count is folded back first: cursor 11 with 11 items becomes
    // 0.
    const std::int64_t cursor = static_cast<std::int64_t>(*state.menu % static_cast<std::size_t>(count));
    // Wraps both ways: with 11 items, cursor 0 and n = -1 give (-1 % 11 + 11) % 11 = 10, the last
    // item.
    const std::int64_t moved = ((cursor + n % count) % count + count) % count;
    state.menu = static_cast<std::size_t>(moved);
    return {Effect::dial_tick(false)};
  }
  stop_scan(state);
  state.entry.reset();

  const std::uint64_t old = state.settings.hz;
  __int128 f = 0;
  if (big) {
    f = static_cast<__int128>(old) + static_cast<__int128>(n) * kMhz;
  } else {
    const std::uint64_t s = STEP_SIZES[std::min<std::uint64_t>(state.settings.step, STEP_SIZES.size() - 1)];
    const __int128 q = old / s;
    if (q * s == old) {
      f = static_cast<__int128>(old) + static_cast<__int128>(n) * s;
    } else {
      // Off the step grid, the first move lands on the neighbouring grid point: with s = 25,000
      // and old = 145,010,000, q = 5800, so n = 1 gives 145,025,000 and n = -1 gives 145,000,000.
      f = (q + n + (n < 0 ? 1 : 0)) * s;
    }
  }
  const std::uint64_t hz = clamp_to_band(f);
  state.settings.hz = hz;
  // Already at a band edge, so nothing moves: only an error beep and no retune.
  if (hz == old) return {Effect::play(voice::CueId::ErrorBeep)};

  const Knob knob = big ? Knob::MhzDial : Knob::Dial;
  state.knob_angles[knob] += static_cast<float>(n) * knob_detent(knob);
  schedule_retune(state);
  Effects effects{Effect::dial_tick(big)};
  // The crackle sounds only on moving into someone's activity, not while staying within it.
  if (speaking_near(state.speakers, hz) && !speaking_near(state.speakers, old)) {
    effects.push_back(Effect::play(voice::CueId::ActivityCrackle));
  }
  return effects;
}

Effects turn_knob(RadioState& state, Knob knob, std::int64_t n) {
  if (n == 0 || !state.powered) return {};
  switch (knob) {
    case Knob::Dial:
      return tune(state, n, false);
    case Knob::MhzDial:
      return tune(state, n, true);
    case Knob::Volume:
      return {};
    case Knob::Squelch: {
      // Squelch stays within 0..9; at a limit nothing changes and no effect is sent.
      const auto v = static_cast<std::uint8_t>(std::clamp<std::int64_t>(state.settings.squelch + n, 0, 9));
      if (v == state.settings.squelch) return {};
      state.settings.squelch = v;
      return {Effect::dial_tick(true), Effect::of(EffectKind::ApplyAudio)};
    }
    case Knob::StepKnob: {
      // An out-of-range stored step counts as index 5 before moving, so step 9 turned by -1
      // becomes 4.
      const std::int64_t current = static_cast<std::int64_t>(std::min<std::uint64_t>(state.settings.step, 5));
      const auto i = static_cast<std::uint64_t>(std::clamp<std::int64_t>(current + n, 0, 5));
      if (i == state.settings.step) return {};
      state.settings.step = i;
      set_flash(state, "PASO " + service::step_label(STEP_SIZES[i]));
      return {Effect::dial_tick(true)};
    }
  }
  return {};
}

void step_tone(RadioState& state, std::int16_t n) {
  constexpr std::int32_t positions = CTCSS_TONES.size() + 1;
  // An index past the table (a hand-edited file) is stepped from where it stands.
  std::int32_t p = state.settings.tone ? *state.settings.tone + 1 : 0;
  p = (p + n) % positions;
  // C++ % keeps the sign, so negatives are folded back: from no tone, n = -1 gives -1, then 50,
  // the last tone 254.1.
  if (p < 0) p += positions;
  if (p == 0) {
    state.settings.tone.reset();
    set_flash(state, "TONO OFF");
  } else {
    state.settings.tone = static_cast<std::uint8_t>(p - 1);
    char text[32];
    std::snprintf(text, sizeof text, "TONO %.1f", static_cast<double>(CTCSS_TONES[p - 1]));
    set_flash(state, text);
  }
  stop_scan(state);
  schedule_retune(state);
}

Effects store_memory(RadioState& state, std::size_t slot) {
  if (slot >= state.settings.memories.size()) return {};
  state.settings.memories[slot] = service::Memory{state.settings.hz, state.settings.tone};
  set_flash(state, "M" + std::to_string(slot + 1) + " GUARDADA");
  return {Effect::play(voice::CueId::SuccessBeep)};
}

Effects recall_memory(RadioState& state, std::size_t slot) {
  // An out-of-range or empty slot leaves the tuning as it is and only flashes the hint and beeps.
  if (slot >= state.settings.memories.size() || !state.settings.memories[slot]) {
    set_flash(state, "M" + std::to_string(slot + 1) + " VACÍA · CLIC DCHO GUARDA");
    return {Effect::play(voice::CueId::ErrorBeep)};
  }
  const service::Memory memory = *state.settings.memories[slot];
  state.settings.hz = memory.hz;
  state.settings.tone = memory.tone;
  stop_scan(state);
  schedule_retune(state);
  set_flash(state, "M" + std::to_string(slot + 1) + " " + service::format_mhz(memory.hz));
  return {Effect::play(voice::CueId::ButtonClick)};
}

}  // namespace mv::panel
