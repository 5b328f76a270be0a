/*
 * Turns pointer, wheel, key and knob-drag input into changes to RadioState plus Effects lists. The
 * on_* wrappers apply those effects and request a repaint. A left press records the zone in
 * state.pressed, or a knob grab in state.grab. A release then acts only if it lands on a zone of
 * the same kind, and a dial grab may end in a fling. Drags turn pointer angles into whole knob
 * detents and carry partial turns between events. X server timestamps for presses and releases let
 * a caller tell whether a release was heard while a press is still open.
 */
#include "panel/input.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "panel/effects.h"
#include "panel/hit_test.h"
#include "panel/menu.h"
#include "panel/radio_state.h"
#include "panel/tuning.h"
#include "panel/typed_entry.h"
#include "service/frequency_text.h"
#include "voice/devices.h"

namespace mv::panel {

namespace {

using Kind = Zone::Kind;
using voice::CueId;
using namespace std::chrono_literals;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kVolumeSweep = 4.712389f;  // 270 degrees of the volume knob span 0..1.5
constexpr float kVolumeMax = 1.5f;
constexpr float kWheelVolumeTurn = 0.13962634f;  // 8 degrees per notch
// The smallest volume change that counts, so clamping at a limit produces no ApplyAudio.
constexpr float kVolumeEpsilon = 1.1920929e-7f;
constexpr float kFlingMinSpeed = 7.0f;
constexpr float kFlingMaxSpeed = 40.0f;
constexpr auto kFlingMaxIdle = 80ms;
constexpr auto kScanFirstHop = 400ms;

bool online(const RadioState& state) { return state.session_status.is(SessionStatus::Kind::Online); }

// Angle of the pointer around a centre: 0 straight up, growing clockwise.
float pointer_angle(float px, float py, float cx, float cy) { return std::atan2(px - cx, cy - py); }

// Seconds from `from` to `to`; 0 when the clock reads earlier.
float seconds_since(Instant from, Instant to) {
  // Guards against the clock reading earlier, which would otherwise give a negative duration.
  if (to < from) return 0.0f;
  return std::chrono::duration<float>(to - from).count();
}

void flash_step(RadioState& state) {
  // An out-of-range step index is shown as the last step size.
  const auto step = std::min<std::uint64_t>(state.settings.step, STEP_SIZES.size() - 1);
  set_flash(state, "PASO " + service::step_label(STEP_SIZES[step]));
}

// One wheel notch changes the volume by 8/270 of the 1.5 range, which is about 0.044.
Effects change_volume(RadioState& state, float change) {
  const float before = state.settings.volume;
  state.settings.volume = std::clamp(before + change, 0.0f, kVolumeMax);
  // A change clamped away at 0 or 1.5 returns no effects.
  if (std::fabs(state.settings.volume - before) > kVolumeEpsilon) return {Effect::of(EffectKind::ApplyAudio)};
  return {};
}

// Whether X server time `a` comes after `b`. A release in the same millisecond as a press
// may have come before it, so it counts as earlier.
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

void append(Effects& to, Effects more) { to.insert(to.end(), more.begin(), more.end()); }

Effects toggle_scan(RadioState& state) {
  const Instant now = state.now();
  if (state.scanning()) {
    stop_scan(state);
    set_flash(state, "ESCÁNER PARADO");
    schedule_retune(state);
    return {Effect::play(CueId::ButtonClick)};
  }
  const auto& memories = state.settings.memories;
  // At least two stored memories are needed. The scan starts at the first stored slot, the first
  // hop comes 400 ms later, and the retune happens now.
  const auto stored = std::count_if(memories.begin(), memories.end(), [](const auto& m) { return m.has_value(); });
  if (stored < 2) {
    set_flash(state, "GUARDA 2 MEMORIAS PARA ESCANEAR");
    return {Effect::play(CueId::ErrorBeep)};
  }
  const auto first = std::find_if(memories.begin(), memories.end(), [](const auto& m) { return m.has_value(); });
  state.scan_slot = static_cast<std::size_t>(first - memories.begin());
  state.scan_hold_until = std::nullopt;
  state.scan_next_hop = now + kScanFirstHop;
  state.retune_at = now;
  return {Effect::play(CueId::ButtonClick)};
}

// The button released over a zone of the same kind as the press.
Effects release_on(RadioState& state, const Zone& pressed, const Zone& released, const DeviceLists& devices) {
  auto& s = state.settings;
  switch (pressed.kind) {
    case Kind::Close:
      return {Effect::of(EffectKind::Quit)};
    case Kind::Minimize:
      return {Effect::of(EffectKind::Minimize)};
    case Kind::Power:
      return {Effect::set_power(!state.powered)};
    case Kind::Mode:
      s.mode = s.mode == service::Mode::Ptt ? service::Mode::Vox : service::Mode::Ptt;
      set_flash(state, s.mode == service::Mode::Ptt ? "MODO PTT" : "MODO VOX (SIEMPRE ACTIVO)");
      return {Effect::play(CueId::ButtonClick), Effect::of(EffectKind::ApplyAudio)};
    case Kind::Memory:
      // Only a release on the same memory slot recalls it.
      if (released.index != pressed.index) return {};
      return recall_memory(state, pressed.index);
    case Kind::Scan:
      return toggle_scan(state);
    case Kind::Step:
      // Cycles through 0 to 5: step 5 wraps to 0, and an out-of-range value is treated as 5, so it
      // also gives 0.
      s.step = (std::min<std::uint64_t>(s.step, 5) + 1) % 6;
      flash_step(state);
      return {Effect::play(CueId::ButtonClick)};
    case Kind::Tone:
      step_tone(state, 1);
      return {Effect::play(CueId::ButtonClick)};
    case Kind::Menu:
      if (!state.menu) {
        // Device lists are refreshed each time the menu opens, and the cursor starts at row 0. Key
        // capture ends whether the menu opens or closes.
        state.input_devices = devices.inputs();
        state.output_devices = devices.outputs();
        state.menu = 0;
      } else {
        state.menu = std::nullopt;
      }
      state.key_capture = false;
      return {Effect::play(CueId::ButtonClick)};
    case Kind::Display:
      // Typed entry toggles only while powered, online and with the menu closed.
      if (!state.powered || !online(state) || state.menu) return {};
      state.entry = state.entry ? std::nullopt : std::optional<std::string>(std::string());
      return {Effect::play(CueId::ButtonClick)};
    case Kind::SessionButton:
      if (state.session_status.is(SessionStatus::Kind::SigningIn)) return {Effect::of(EffectKind::CancelSignIn)};
      if (state.session_status.is(SessionStatus::Kind::Denied))
        return {Effect::of(EffectKind::SignOut), Effect::of(EffectKind::StartSignIn)};
      return {Effect::of(EffectKind::StartSignIn)};
    case Kind::MenuRow:
      if (released.index != pressed.index) return {};
      return menu_adjust(state, pressed.index, 1);
    case Kind::UpdateBanner: {
      auto& update = state.update_state;
      if (!update.is(UpdateState::Kind::Available) && !update.is(UpdateState::Kind::Failed)) return {};
      // Shows the download at 0 before the StartUpdate effect runs.
      update = UpdateState::downloading(0.0f, update.version);
      return {Effect::play(CueId::ButtonClick), Effect::of(EffectKind::StartUpdate)};
    }
    case Kind::Panel:
    case Kind::Transmit:
    case Kind::Knob:
      return {};
  }
  return {};
}

void finish(RadioState& state, const Effects& effects, WindowOps* window) {
  apply_effects(state, effects, window);
  if (state.window_handle) state.window_handle->request_repaint();
}

}  // namespace

DeviceLists system_device_lists() { return {voice::list_input_devices, voice::list_output_devices}; }

std::optional<Effects> mouse_down(RadioState& state, float px, float py, bool right, bool shift,
                                  std::optional<std::uint32_t> time) {
  // Only left presses are timed. A press without a time clears the stored one.
  if (!right) state.left_pressed_at = time;
  const auto hit = hit_test(state, px, py);
  // No zone means no effects and no repaint.
  if (!hit) return std::nullopt;
  const Zone& z = hit->zone;
  if (right) {
    switch (z.kind) {
      case Kind::Memory:
        return store_memory(state, z.index);
      case Kind::Step:
        // Adding 5 modulo 6 steps back one: step 0 becomes 5.
        state.settings.step = (std::min<std::uint64_t>(state.settings.step, 5) + 5) % 6;
        flash_step(state);
        return Effects{Effect::play(CueId::ButtonClick)};
      case Kind::Tone:
        step_tone(state, -1);
        return Effects{Effect::play(CueId::ButtonClick)};
      case Kind::MenuRow:
        return menu_adjust(state, z.index, -1);
      default:
        return Effects{};
    }
  }
  switch (z.kind) {
    case Kind::Panel:
      return Effects{Effect::of(EffectKind::StartWindowDrag)};
    case Kind::Transmit:
      state.pressed = z;
      // Transmit keys on press, not release. mouse_up unkeys it whenever transmit is held.
      return Effects{Effect::set_transmit(true)};
    case Kind::Memory:
      if (shift) return store_memory(state, z.index);
      state.pressed = z;
      return Effects{};
    case Kind::Knob: {
      const float cx = hit->x + hit->width / 2;
      const float cy = hit->y + hit->height / 2;
      state.dial_velocity = 0.0f;
      // The zone's centre becomes the pivot for angles. Zeroing dial_velocity stops any running
      // fling.
      state.grab = KnobGrab{state.now(), cx, cy, pointer_angle(px, py, cx, cy), 0.0f, 0.0f, z.knob};
      return Effects{};
    }
    default:
      state.pressed = z;
      return Effects{};
  }
}

Effects mouse_up(RadioState& state, float px, float py, const DeviceLists& devices) {
  Effects effects;
  // Clearing the press time makes left_release_heard false until the next timed press.
  state.left_pressed_at = std::nullopt;
  if (state.transmit_held) effects.push_back(Effect::set_transmit(false));

  if (auto grab = std::exchange(state.grab, std::nullopt)) {
    const bool recent = seconds_since(grab->last_move, state.now()) < std::chrono::duration<float>(kFlingMaxIdle).count();
    // Only the dial flings, and only when the smoothed speed is over 7 radians per second and the
    // last move was within 80 ms. The speed is then clamped to ±40.
    if (grab->knob == Knob::Dial && std::fabs(grab->velocity) > kFlingMinSpeed && recent) {
      state.dial_velocity = std::clamp(grab->velocity, -kFlingMaxSpeed, kFlingMaxSpeed);
      state.fling_angle = 0.0f;
    }
  }

  if (auto pressed = std::exchange(state.pressed, std::nullopt)) {
    // Hit-tested against the state after the grab and transmit handling above.
    const auto released = hit_test(state, px, py);
    if (released && released->zone.kind == pressed->kind) append(effects, release_on(state, *pressed, released->zone, devices));
  }
  return effects;
}

std::optional<Effects> scroll_wheel(RadioState& state, float lines, float px, float py, bool shift) {
  // Zero and NaN both return nothing. Otherwise only the sign of lines is used, so each event is
  // one notch.
  if (!(lines > 0.0f) && !(lines < 0.0f)) return std::nullopt;
  const std::int64_t n = lines > 0.0f ? 1 : -1;
  const auto hit = hit_test(state, px, py);
  const auto anywhere_else = [&]() -> Effects {
    if (state.powered && online(state)) return tune(state, n, shift);
    return {};
  };
  if (!hit) return anywhere_else();
  const Zone& z = hit->zone;
  switch (z.kind) {
    case Kind::Step:
      return turn_knob(state, Knob::StepKnob, n);
    case Kind::Tone:
      step_tone(state, static_cast<std::int16_t>(n));
      return Effects{Effect::dial_tick(false)};
    case Kind::Knob:
      if (z.knob == Knob::Volume) {
        return change_volume(state, static_cast<float>(n) * kWheelVolumeTurn / kVolumeSweep * kVolumeMax);
      }
      // Shift on the dial tunes in big steps, as elsewhere.
      if (z.knob == Knob::Dial && shift) return tune(state, n, true);
      return turn_knob(state, z.knob, n);
    case Kind::MenuRow:
      return menu_adjust(state, z.index, n);
    default:
      return anywhere_else();
  }
}

std::optional<Effects> key_down(RadioState& state, std::string_view key, bool shift) {
  Effects effects;
  // While typing, every key goes to the entry first, including arrows and escape.
  if (state.entry) {
    effects = typed_entry_key(state, key);
  } else if (key == "up" || key == "right") {
    effects = tune(state, 1, shift);
  } else if (key == "down" || key == "left") {
    effects = tune(state, -1, shift);
  } else if (key == "pageup") {
    effects = tune(state, 1, true);
  } else if (key == "pagedown") {
    effects = tune(state, -1, true);
  } else if (key == "enter" && state.menu) {
    effects = menu_adjust(state, *state.menu, 1);
  } else if (key == "escape" && state.menu) {
    effects = toggle_menu(state);
  } else if (key.size() == 1 && key.front() >= '0' && key.front() <= '9' && state.powered && online(state) &&
             !state.menu) {
    state.entry = std::string();
    effects = typed_entry_key(state, key);
  }
  // Keys that produce no effects return nothing, so no repaint is requested.
  if (effects.empty()) return std::nullopt;
  return effects;
}

std::optional<Effects> knob_drag(RadioState& state, float px, float py) {
  if (!state.grab) return std::nullopt;
  KnobGrab& grab = *state.grab;
  const float a = pointer_angle(px, py, grab.centre_x, grab.centre_y);
  // Wrapped into -π..π so that crossing straight down, where atan2 jumps, counts as a small move.
  // Going from 3.1 to -3.1 gives +0.083, not -6.2.
  float delta = a - grab.angle;
  while (delta > kPi) delta -= kTwoPi;
  while (delta < -kPi) delta += kTwoPi;
  grab.angle = a;

  const Instant now = state.now();
  // A floor of 1 ms keeps two events at the same instant from dividing by zero.
  const float dt = std::max(seconds_since(grab.last_move, now), 0.001f);
  grab.last_move = now;
  // Exponential smoothing of the angular speed, giving the newest sample 40%.
  grab.velocity = 0.4f * delta / dt + 0.6f * grab.velocity;

  if (grab.knob == Knob::Volume) return change_volume(state, delta / kVolumeSweep * kVolumeMax);
  const float detent = knob_detent(grab.knob);
  // A knob without a positive detent never turns.
  if (detent <= 0.0f) return Effects{};
  grab.remainder += delta;
  // Truncation toward zero keeps the sign of the leftover. With detent 0.3, a remainder of 0.7
  // gives 2 turns and keeps 0.1; -0.7 gives -2 and keeps -0.1.
  const float turns = std::trunc(grab.remainder / detent);
  grab.remainder -= turns * detent;
  return turn_knob(state, grab.knob, static_cast<std::int64_t>(turns));
}

bool left_press_open(const RadioState& state) { return state.pressed || state.grab || state.transmit_held; }

// Keeps only the latest release time heard.
void hear_left_release(RadioState& state, std::uint32_t time) {
  // X server times wrap after 49.7 days: the later of two is the one less than half a wrap ahead.
  if (!state.left_released_at || later(time, *state.left_released_at)) state.left_released_at = time;
}

bool left_release_heard(const RadioState& state) {
  // True only while a press is open and a release newer than the press has been heard. A release
  // in the same millisecond does not count.
  return left_press_open(state) && state.left_pressed_at && state.left_released_at &&
         later(*state.left_released_at, *state.left_pressed_at);
}

void on_mouse_down(RadioState& state, float px, float py, bool right, bool shift, WindowOps* window,
                   std::optional<std::uint32_t> time) {
  if (auto effects = mouse_down(state, px, py, right, shift, time)) finish(state, *effects, window);
}

void on_mouse_up(RadioState& state, float px, float py, WindowOps* window) {
  // Always repaints, even with no effects, since the press and grab state have changed.
  finish(state, mouse_up(state, px, py), window);
}

void on_scroll_wheel(RadioState& state, float lines, float px, float py, bool shift, WindowOps* window) {
  if (auto effects = scroll_wheel(state, lines, px, py, shift)) finish(state, *effects, window);
}

void on_key_down(RadioState& state, std::string_view key, bool shift, WindowOps* window) {
  if (auto effects = key_down(state, key, shift)) finish(state, *effects, window);
}

void on_knob_drag(RadioState& state, float px, float py, WindowOps*) {
  // Drag effects are applied with no window, so window-only effects in them are skipped.
  if (auto effects = knob_drag(state, px, py)) finish(state, *effects, nullptr);
}

}  // namespace mv::panel
