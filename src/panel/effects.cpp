/*
 * Carries out the effects that handlers return, one at a time and in list order, against the
 * shared RadioState. Each EffectKind maps to a small helper or a direct call on the voice hub, the
 * window or the background jobs. Order matters: for example, a denied session's button yields
 * SignOut followed by StartSignIn. Window-only effects are skipped when no window is given, and
 * ApplyOnTop is skipped when there is no window handle. apply_audio_settings and save_settings are
 * also called directly by other panel code.
 */
#include "panel/effects.h"

#include <memory>

#include "panel/channels.h"
#include "panel/jobs.h"
#include "panel/radio_state.h"
#include "panel/tuning.h"
#include "service/session_store.h"

namespace mv::panel {

namespace {

void play(RadioState& state, const voice::Cue& cue) {
  // Playback is made ready before each cue, so that a cue requested while the hub is idle still
  // has an output.
  state.hub->ensure_playback();
  state.hub->play_cue(cue);
}

void start_sign_in(RadioState& state) {
  new_session(state);
  // Each sign-in gets its own cancel flag, shared between the state and the job. cancel_sign_in
  // sets it through the state's copy.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  state.sign_in_cancel = cancel;
  state.session_status = SessionStatus::signing_in();
  start_sign_in_job(state, std::move(cancel));
}

void cancel_sign_in(RadioState& state) {
  new_session(state);
  // The state's reference is dropped as well, so a later cancel cannot reach a finished sign-in's
  // flag.
  if (auto cancel = std::exchange(state.sign_in_cancel, nullptr)) cancel->store(true);
  state.session_status = SessionStatus::signed_out();
}

void sign_out(RadioState& state) {
  new_session(state);
  // The token is moved out of the state into the sign-out job, so the state no longer holds a
  // token. The stored token is then deleted whether or not one was held.
  if (auto token = std::exchange(state.session_token, std::nullopt)) start_sign_out_job(state, std::move(*token));
  service::delete_session_token(state.profile);
  leave_channels(state);
  state.session_status = SessionStatus::signed_out();
}

void set_power(RadioState& state, bool on) {
  state.powered = on;
  if (on) {
    state.hub->set_enabled(true);
    apply_audio_settings(state);
    play(state, voice::Cue{voice::CueId::PowerOn});
    // Retunes on the next tick after power-on, with the audio settings already pushed to the
    // freshly enabled hub.
    state.retune_at = state.now();
  } else {
    // Scanning, the menu and typed entry are cleared and channels are left before the hub is
    // disabled.
    stop_scan(state);
    state.menu.reset();
    state.entry.reset();
    leave_channels(state);
    state.hub->set_enabled(false);
    play(state, voice::Cue{voice::CueId::PowerOff});
  }
}

void quit(RadioState& state, WindowOps* window) {
  if (window) {
    // Stores the window's current origin before saving, so it is written out with the settings.
    if (auto origin = window->origin()) state.settings.position = *origin;
  }
  save_settings(state);
  state.hub->shutdown();
  // Prefers the state's own window handle and falls back to the window passed in. If neither
  // exists, nothing is told to quit.
  if (WindowOps* ui = state.window_handle ? state.window_handle.get() : window) ui->quit();
}

void set_transmit(RadioState& state, bool pressed) {
  // Keying the transmitter while scanning stops the scan first.
  if (pressed && state.scanning()) {
    stop_scan_on_slot(state);
  }
  state.transmit_held = pressed;
  state.hub->set_ptt(pressed);
}

}  // namespace

void apply_effects(RadioState& state, std::span<const Effect> effects, WindowOps* window) {
  for (const Effect& effect : effects) {
    switch (effect.kind) {
      case EffectKind::PlayCue:
        play(state, effect.voice_cue());
        break;
      case EffectKind::ApplyAudio:
        apply_audio_settings(state);
        break;
      case EffectKind::ApplyOnTop:
        if (state.window_handle) state.window_handle->set_always_on_top(state.settings.on_top);
        break;
      case EffectKind::StartSignIn:
        start_sign_in(state);
        break;
      case EffectKind::CancelSignIn:
        cancel_sign_in(state);
        break;
      case EffectKind::SignOut:
        sign_out(state);
        break;
      case EffectKind::SetPower:
        set_power(state, effect.flag);
        break;
      case EffectKind::Quit:
        quit(state, window);
        break;
      case EffectKind::Minimize:
        if (window) window->minimize();
        break;
      case EffectKind::StartWindowDrag:
        if (window) window->start_drag();
        break;
      case EffectKind::SetTransmit:
        set_transmit(state, effect.flag);
        break;
      case EffectKind::StartUpdate:
        // Skipped if no release is known.
        if (state.known_release) start_update_download_job(state, *state.known_release);
        break;
    }
  }
}

void apply_audio_settings(RadioState& state) {
  // Resets what was last sent for VOX.
  state.vox_sent = VoxSent{};
  const service::Settings& settings = state.settings;
  state.hub->set_devices(settings.input, settings.output, settings.noise_suppression, settings.echo_cancellation,
                         false);
  if (state.ptt_config) state.ptt_config->set_bound_key(settings.ptt_key);
}

void save_settings(RadioState& state) {
  service::write_settings(state.settings, state.profile);
  // Remembers what was written and clears the dirty time, even though a write failure is not
  // reported.
  state.saved_settings = state.settings;
  state.settings_dirty_since.reset();
}

}  // namespace mv::panel
