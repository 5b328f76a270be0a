/*
 * Advances the radio by one tick. radio_tick reads the clock once and drains queued UI messages,
 * stopping there if one asked to quit. Otherwise it runs the due update and account checks, copies
 * the voice hub's readings, steps the memory scan, coasts a flung dial, joins or leaves channels,
 * writes voice parameters back to the hub, adds a band-scope row, autosaves and asks for a
 * repaint. Because of this order, the scan acts on this tick's speakers.
 */
#include "panel/tick.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "panel/band_scope.h"
#include "panel/channels.h"
#include "panel/effects.h"
#include "panel/jobs.h"
#include "panel/listening.h"
#include "panel/message_handling.h"
#include "panel/radio_state.h"
#include "panel/tuning.h"

namespace mv::panel {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Caps dt, so after a 2 s stall the dial coasts as if only 0.2 s had passed.
constexpr float kMaxStep = 0.2f;
constexpr float kFlingStop = 1.2f;
// For each second of coasting, the speed is multiplied by e^-2.2, about 0.11.
constexpr float kFlingDecay = 2.2f;
constexpr auto kUpdateInterval = seconds(1800);
constexpr auto kScanHold = seconds(3);
constexpr auto kScanHop = milliseconds(180);
constexpr auto kScopeInterval = milliseconds(55);
constexpr auto kAutosaveDelay = milliseconds(800);

// Time from `from` to `to`; a clock reading earlier than `from` counts as none.
std::chrono::nanoseconds elapsed(Instant from, Instant to) {
  return to > from ? to - from : std::chrono::nanoseconds::zero();
}

// Slots come out in ascending order, which upper_bound in scan_step relies on.
std::vector<std::size_t> stored_slots(const RadioState& state) {
  std::vector<std::size_t> stored;
  for (std::size_t slot = 0; slot < state.settings.memories.size(); ++slot) {
    if (state.settings.memories[slot]) stored.push_back(slot);
  }
  return stored;
}

void drain_messages(RadioState& state) {
  if (!state.ui_receiver) return;
  while (auto message = state.ui_receiver->try_receive()) handle_ui_message(state, std::move(*message));
}

void check_for_update(RadioState& state, Instant now) {
  if (now < state.next_update_check) return;
  // Rescheduled even when a download or install skips the check, so it waits another 30 minutes
  // instead of retrying every tick.
  state.next_update_check = state.now() + kUpdateInterval;
  if (state.update_state.is(UpdateState::Kind::Downloading) || state.update_state.is(UpdateState::Kind::Installing)) {
    return;
  }
  start_update_check_job(state);
}

void retry_account_check(RadioState& state, Instant now) {
  if (!state.session_status.is(SessionStatus::Kind::Checking) || !state.me_retry_at || now < *state.me_retry_at) {
    return;
  }
  state.me_retry_at.reset();
  request_me(state);
}

void read_hub(RadioState& state) {
  state.rx_status = state.hub->receive_status();
  state.speakers = state.hub->active_speakers();
  state.mic_level = state.hub->mic_level();
  state.voice_transmitting = state.hub->transmitting();
}

void fling_dial(RadioState& state, float dt) {
  if (std::fabs(state.dial_velocity) <= kFlingStop) {
    state.dial_velocity = 0.0f;
    return;
  }
  state.fling_angle += state.dial_velocity * dt;
  state.dial_velocity *= std::exp(-kFlingDecay * dt);
  const float detent = knob_detent(Knob::Dial);
  // Only whole detents tune and the rest carries over: 2.5 detents gives n = 2, leaving 0.5; -1.7
  // truncates to n = -1, leaving -0.7.
  const auto n = static_cast<std::int64_t>(state.fling_angle / detent);
  if (n == 0) return;
  state.fling_angle -= static_cast<float>(n) * detent;
  // The angle is consumed even when powered off, so a fling never tunes later.
  if (state.powered) {
    const Effects effects = tune(state, n, false);
    apply_effects(state, effects);
  }
}

void keep_channels(RadioState& state, Instant now) {
  // Joins on a due retry or retune, or when listening with no channel held and no retune pending.
  const bool retry_due = std::ranges::any_of(state.channels, [now](const auto& entry) {
    return entry.second.kind == ChannelState::Kind::RetryAt && now >= entry.second.retry_at;
  });
  const bool retune_due = state.retune_at && now >= *state.retune_at;
  const bool nothing_held = listening(state) && !state.retune_at && state.channels.empty();
  if (retry_due || retune_due || nothing_held) join_channels(state);
  if (!state.channels.empty() && !listening(state)) leave_channels(state);
}

void write_voice_parameters(RadioState& state) {
  const bool on_air = listening(state);
  const ListenedChannel listened = listened_channel(state);
  if (auto mixer = state.hub->mixer()) {
    mixer->set_receive_parameters(voice::ReceiveParameters{.enabled = on_air,
                                                           .own_frequency = listened.hz,
                                                           .squelch = state.settings.squelch,
                                                           .volume = state.settings.volume,
                                                           .cue_volume = state.settings.sfx_volume});
  }
  state.hub->set_monitored_channels(channel_names(listened.hz, listened.tone));
  state.hub->set_attributes(state.settings.hz, state.settings.roger);

  VoxSent wanted{VoxSent::Kind::Off, 0.0f};
  if (state.settings.mode == service::Mode::Vox && on_air) {
    wanted = VoxSent{VoxSent::Kind::On, vox_threshold(state.settings.vox)};
  }
  // VOX is sent to the hub only when the wanted setting changes.
  if (wanted != state.vox_sent) {
    state.hub->set_vox(wanted.kind == VoxSent::Kind::On ? std::optional<float>(wanted.threshold) : std::nullopt);
    state.vox_sent = wanted;
  }

  if (state.ptt_config) {
    state.ptt_config->allowed.store(on_air);
    state.ptt_config->capture.store(state.key_capture);
  }
}

void autosave(RadioState& state, Instant now) {
  if (state.settings == state.saved_settings) return;
  // Counts from the first tick with unsaved changes, not from the latest change: changes at 0 and
  // 500 ms are saved together at the first tick after 800 ms.
  if (!state.settings_dirty_since) state.settings_dirty_since = now;
  if (elapsed(*state.settings_dirty_since, now) > kAutosaveDelay) save_settings(state);
}

}  // namespace

float vox_threshold(float sensitivity) {
  // Clamped to 0..1, then quadratic: 0.5 gives 0.08 × 0.25 + 0.004 = 0.024, 1 gives 0.084, and
  // 0.001 or less gives 0.
  const float x = std::min(std::max(sensitivity, 0.0f), 1.0f);
  return x > 0.001f ? 0.08f * x * x + 0.004f : 0.0f;
}

Effects scan_step(RadioState& state, Instant now) {
  if (!state.scanning()) return {};
  const std::vector<std::size_t> stored = stored_slots(state);
  if (stored.size() < 2) {
    stop_scan(state);
    return {};
  }
  const auto active = [&state](std::size_t slot) {
    return memory_has_activity(state.settings.memories, state.speakers, slot);
  };
  // Activity renews the hold on each tick, so the scan stays until 3 s after the slot goes quiet.
  if (active(state.scan_slot)) {
    state.scan_hold_until = now + kScanHold;
    return {};
  }
  if (state.scan_hold_until && now < *state.scan_hold_until) return {};

  // The stored slots in cyclic order after the current one.
  const auto after = std::ranges::upper_bound(stored, state.scan_slot);
  // Stored {1, 4, 7} with scan_slot 4 gives [7, 1]; erasing at most the one current slot from two
  // or more stored slots leaves others non-empty.
  std::vector<std::size_t> others(after, stored.end());
  others.insert(others.end(), stored.begin(), after);
  std::erase(others, state.scan_slot);

  for (const std::size_t slot : others) {
    if (active(slot)) {
      state.scan_slot = slot;
      state.scan_hold_until = now + kScanHold;
      return {Effect::play(voice::CueId::SuccessBeep)};
    }
  }
  // With no activity anywhere, the scan hops to the next slot every 180 ms.
  if (now >= *state.scan_next_hop) {
    state.scan_slot = others.front();
    state.scan_next_hop = now + kScanHop;
    state.scan_hold_until.reset();
  }
  return {};
}

void radio_tick(RadioState& state) {
  const Instant now = state.now();
  const float dt =
      std::min(std::chrono::duration<float>(elapsed(state.last_tick, now)).count(), kMaxStep);
  state.last_tick = now;

  drain_messages(state);
  // A quit request ends the tick before any other step, the autosave included.
  if (state.quit_requested) {
    if (state.window_handle) state.window_handle->quit();
    return;
  }
  check_for_update(state, now);
  retry_account_check(state, now);
  read_hub(state);
  {
    const Effects effects = scan_step(state, now);
    apply_effects(state, effects);
  }
  fling_dial(state, dt);
  keep_channels(state, now);
  write_voice_parameters(state);
  if (elapsed(state.scope_row_at, now) >= kScopeInterval) build_scope_row(state, now);
  autosave(state, now);
  if (state.window_handle) state.window_handle->request_repaint();
}

}  // namespace mv::panel
