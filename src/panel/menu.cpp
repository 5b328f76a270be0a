/*
 * Maps menu positions to item numbers and applies one change to the chosen item. When an update is
 * listed, position 0 is the update item and items 0 to 10 move one place down. menu_adjust moves
 * the cursor to the position, changes the setting and returns a click cue plus the effect that
 * puts the change into force (ApplyAudio, ApplyOnTop, SignOut or StartUpdate). The device items
 * step through the system default and then the listed devices.
 */
#include "panel/menu.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "panel/radio_state.h"

namespace mv::panel {

namespace {

using voice::CueId;

bool update_listed(const RadioState& state) { return !state.update_state.is(UpdateState::Kind::Idle); }

// The next or previous choice of [system default] followed by the devices, wrapping; a
// name that is not listed counts as the system default.
std::optional<std::string> cycle_device(const std::optional<std::string>& current,
                                        const std::vector<std::string>& devices, std::int64_t d) {
  // Choice 0 is the system default, and device i is choice i + 1.
  std::int64_t p = 0;
  if (current) {
    const auto it = std::find(devices.begin(), devices.end(), *current);
    if (it != devices.end()) p = (it - devices.begin()) + 1;
  }
  const auto choices = static_cast<std::int64_t>(devices.size()) + 1;
  // The second modulo keeps the result non-negative when d is negative. With 2 devices (3
  // choices): from the second device (p = 2), d = +1 gives 3 % 3 = 0, the system default; from p =
  // 0, d = -1 gives (-1 % 3 + 3) % 3 = 2, the second device.
  p = ((p + d) % choices + choices) % choices;
  if (p == 0) return std::nullopt;
  return devices[static_cast<std::size_t>(p - 1)];
}

}  // namespace

// One more position while the update item is listed.
std::size_t menu_count(const RadioState& state) { return update_listed(state) ? 12 : 11; }

std::optional<std::size_t> menu_item_at(const RadioState& state, std::size_t position) {
  if (update_listed(state)) {
    // With the update listed, position 3 maps to item 2.
    if (position == 0) return kUpdateItem;
    --position;
  }
  // After the shift, only positions 0 to 10 name an item.
  if (position > 10) return std::nullopt;
  return position;
}

Effects toggle_menu(RadioState& state) {
  state.key_capture = false;
  // The menu always opens with the cursor on position 0.
  state.menu = state.menu ? std::nullopt : std::optional<std::size_t>(0);
  return {Effect::play(CueId::ButtonClick)};
}

Effects menu_adjust(RadioState& state, std::size_t position, std::int64_t d) {
  // The cursor moves even when the position has no item, and then nothing else happens: no click
  // and no effect.
  state.menu = position;
  const auto item = menu_item_at(state, position);
  if (!item) return {};
  auto& s = state.settings;
  Effects effects{Effect::play(CueId::ButtonClick)};
  switch (*item) {
    case 0:
      s.mode = s.mode == service::Mode::Ptt ? service::Mode::Vox : service::Mode::Ptt;
      effects.push_back(Effect::of(EffectKind::ApplyAudio));
      break;
    case 1:
      // Only the flag changes here; no audio effect is returned.
      state.key_capture = !state.key_capture;
      break;
    case 2: {
      // VOX sensitivity has 21 steps of 0.05 and wraps around. At 1.0 (r = 20), d = +1 gives
      // fmod(21, 21) = 0, so 0.0; at 0.0, d = -1 gives -1, plus 21 is 20, so 1.0.
      const float r = std::round(s.vox * 20.0f);
      float m = std::fmod(r + static_cast<float>(d), 21.0f);
      if (m < 0) m += 21.0f;
      s.vox = m / 20.0f;
      effects.push_back(Effect::of(EffectKind::ApplyAudio));
      break;
    }
    case 3:
      s.input = cycle_device(s.input, state.input_devices, d);
      effects.push_back(Effect::of(EffectKind::ApplyAudio));
      break;
    case 4:
      s.output = cycle_device(s.output, state.output_devices, d);
      effects.push_back(Effect::of(EffectKind::ApplyAudio));
      break;
    case 5:
      s.noise_suppression = !s.noise_suppression;
      effects.push_back(Effect::of(EffectKind::ApplyAudio));
      break;
    case 6:
      s.roger = !s.roger;
      effects.push_back(Effect::of(EffectKind::ApplyAudio));
      break;
    case 7: {
      const float r = std::round(s.sfx_volume * 10.0f);
      // The effects volume moves in tenths and stops at the ends instead of wrapping. At 0.95, the
      // rounding gives 10, +1 gives 11, which is clamped to 10, so 1.0.
      s.sfx_volume = std::min(std::max(r + static_cast<float>(d), 0.0f), 10.0f) / 10.0f;
      effects.push_back(Effect::of(EffectKind::ApplyAudio));
      break;
    }
    case 8:
      s.on_top = !s.on_top;
      effects.push_back(Effect::of(EffectKind::ApplyOnTop));
      break;
    case 9:
      // Signing out also closes the menu.
      state.menu = std::nullopt;
      effects.push_back(Effect::of(EffectKind::SignOut));
      break;
    case 10:
      state.menu = std::nullopt;
      break;
    case kUpdateItem: {
      auto& update = state.update_state;
      // While a download or install runs, choosing the item does nothing: no click and no effect,
      // though the cursor has already moved.
      if (update.is(UpdateState::Kind::Downloading) || update.is(UpdateState::Kind::Installing)) return {};
      // The download starts at fraction 0 and keeps the offered version.
      update = UpdateState::downloading(0.0f, update.version);
      effects.push_back(Effect::of(EffectKind::StartUpdate));
      break;
    }
  }
  return effects;
}

}  // namespace mv::panel
