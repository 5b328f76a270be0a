/*
 * Applies each message posted to the panel to the radio state, dispatching on its type. Answers
 * from jobs carry the session serial they were asked with, and any answer whose serial differs
 * from the current one is dropped. Errors are handled in the same way throughout: Unauthorized
 * drops the stored session, Forbidden shows a denial, and rate limits or network failures set
 * no_network and schedule a retry time. Voice events update the state of each channel; PTT key
 * messages end a key capture or stop a scan; update messages move update_state through available,
 * downloading, installing and failed.
 */
#include "panel/message_handling.h"

#include <chrono>

#include "panel/channels.h"
#include "panel/effects.h"
#include "panel/input.h"
#include "panel/jobs.h"
#include "panel/key_label.h"
#include "panel/radio_state.h"
#include "panel/tuning.h"
#include "service/session_store.h"
#include "service/update_installer.h"

namespace mv::panel {

namespace {

using service::ApiError;
using std::chrono::seconds;

void play(RadioState& state, voice::CueId cue) {
  state.hub->ensure_playback();
  state.hub->play_cue(voice::Cue{cue});
}

// The session token no longer counts: forget it everywhere and sign out.
void drop_session(RadioState& state) {
  new_session(state);
  state.session_token.reset();
  // The token is removed from the stored profile as well as from memory, so it is not used again.
  service::delete_session_token(state.profile);
}

std::string known_version(const RadioState& state) {
  // With no release known, the version is an empty string.
  return state.known_release ? state.known_release->version : std::string();
}

void on_me(RadioState& state, const MeResult& message) {
  if (message.session != state.session_serial) return;  // the session it answers has ended
  if (message.result) {
    const service::Me& me = *message.result;
    if (me.allowed) {
      state.session_status = SessionStatus::online();
      state.no_network = false;
      state.retune_at = state.now();
    } else {
      // A denial that gives no reason is shown with an empty reason.
      state.session_status = SessionStatus::denied(me.reason.value_or(""));
    }
    return;
  }
  const ApiError& error = message.result.error();
  switch (error.kind) {
    // An Unauthorized answer ends the session without any retry.
    case ApiError::Kind::Unauthorized:
      drop_session(state);
      state.session_status = SessionStatus::signed_out();
      break;
    case ApiError::Kind::Forbidden:
      state.session_status = SessionStatus::denied(error.text);
      break;
    // Both wait 5 seconds before checking again through me_retry_at, and leave the session status
    // as it was.
    case ApiError::Kind::RateLimited:
    case ApiError::Kind::Network:
      state.no_network = true;
      state.me_retry_at = state.now() + seconds(5);
      break;
  }
}

void on_sign_in(RadioState& state, const SignInResult& message) {
  // A sign-in that was cancelled or replaced: its answer ends nothing.
  if (message.session != state.session_serial) return;
  // The sign-in is over, so its cancel flag is released.
  state.sign_in_cancel.reset();
  if (message.result) {
    // The token must be set in the state before request_me, because request_me returns without
    // starting a job when no token is known.
    service::store_session_token(state.profile, *message.result);
    state.session_token = *message.result;
    state.session_status = SessionStatus::checking();
    play(state, voice::CueId::SuccessBeep);
    request_me(state);
    return;
  }
  const service::SignInError& error = message.result.error();
  switch (error.kind) {
    case service::SignInError::Kind::Cancelled:
      state.session_status = SessionStatus::signed_out();
      break;
    // Only a failure gets the flash saying the server is unavailable; a cancelled sign-in just
    // returns to signed out.
    case service::SignInError::Kind::Failed:
      state.session_status = SessionStatus::signed_out();
      set_flash(state, "SERVIDOR NO DISPONIBLE");
      play(state, voice::CueId::ErrorBeep);
      break;
    // The server's own text becomes the denial reason.
    case service::SignInError::Kind::Message:
      state.session_status = SessionStatus::denied(error.text);
      play(state, voice::CueId::ErrorBeep);
      break;
  }
}

void on_token(RadioState& state, const TokenResult& message) {
  if (message.session != state.session_serial) return;  // asked with a session that has ended
  const auto entry = state.channels.find(message.channel);
  // Only the answer its entry still waits for counts; a late one is dropped whole.
  if (entry == state.channels.end() || entry->second.kind != ChannelState::Kind::Requested) return;
  if (message.result) {
    state.no_network = false;
    // The entry moves past Requested, so this same answer can no longer be accepted for it.
    entry->second = ChannelState::connecting();
    state.hub->connect_channel(message.channel, message.result->url, message.result->token);
    return;
  }
  const ApiError& error = message.result.error();
  switch (error.kind) {
    // An Unauthorized answer drops the session and leaves every channel, not just this one.
    case ApiError::Kind::Unauthorized:
      drop_session(state);
      leave_channels(state);
      state.session_status = SessionStatus::signed_out();
      break;
    case ApiError::Kind::Forbidden:
      leave_channels(state);
      state.session_status = SessionStatus::denied(error.text);
      play(state, voice::CueId::ErrorBeep);
      break;
    // A rate limit waits 8 seconds before retrying, a network failure 3 seconds.
    case ApiError::Kind::RateLimited:
      entry->second = ChannelState::retry(state.now() + seconds(8));
      break;
    case ApiError::Kind::Network:
      state.no_network = true;
      entry->second = ChannelState::retry(state.now() + seconds(3));
      break;
  }
}

void on_voice(RadioState& state, const VoiceEvent& message) {
  // A channel that has been left meanwhile is not in the map, so its events are ignored.
  const auto mapped = [&state](const std::string& name) -> ChannelState* {
    const auto found = state.channels.find(name);
    return found == state.channels.end() ? nullptr : &found->second;
  };
  std::visit(
      [&](const auto& event) {
        using T = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<T, voice::hub_event::Transmitting>) {
          state.voice_transmitting = event.on;
        } else if constexpr (std::is_same_v<T, voice::hub_event::ChannelConnected>) {
          if (ChannelState* entry = mapped(event.channel)) *entry = ChannelState::connected();
        } else {
          if (ChannelState* entry = mapped(event.channel)) {
            *entry = ChannelState::retry(state.now() + seconds(2));
            set_flash(state, "SIN ENLACE · REINTENTANDO");
          }
        }
      },
      message.event);
}

void on_ptt_key(RadioState& state, const PttKey& message) {
  // Only presses count; releases are ignored.
  if (!message.pressed) return;
  if (state.key_capture) {
    state.key_capture = false;
    // Escape cancels the capture and keeps the old key. The bound key is still sent, the capture
    // flag is cleared and the beep plays either way.
    if (message.key != "Escape") {
      state.settings.ptt_key = message.key;
      set_flash(state, "PTT: " + key_label(message.key));
    }
    if (state.ptt_config) {
      state.ptt_config->set_bound_key(state.settings.ptt_key);
      state.ptt_config->capture.store(false);
    }
    play(state, voice::CueId::SuccessBeep);
    return;
  }
  // Pressing the PTT key while scanning stops the scan on the current slot.
  if (message.key == state.settings.ptt_key && state.scanning()) {
    stop_scan_on_slot(state);
  }
}

void on_update_check(RadioState& state, const UpdateCheck& message) {
  if (!message.release) return;
  const service::Release& release = *message.release;
  const bool seen = state.known_release && state.known_release->version == release.version;
  // A failed update also counts as busy, so a new offer does not replace its failure.
  const bool busy = state.update_state.is(UpdateState::Kind::Downloading) ||
                    state.update_state.is(UpdateState::Kind::Installing) ||
                    state.update_state.is(UpdateState::Kind::Failed);
  if (!seen && !busy) {
    state.update_state = UpdateState::available(release.version, release.notes);
    set_flash(state, "NUEVA VERSIÓN v" + release.version);
    play(state, voice::CueId::SuccessBeep);
  }
  // The release is remembered whether or not it was offered, so the same version is offered only
  // once.
  state.known_release = release;
}

void on_update_result(RadioState& state, const UpdateResult& message) {
  const std::string version = known_version(state);
  if (message.result) {
    // Settings are saved before the installer runs. If it starts, the voice hub is shut down and
    // the panel asks to quit.
    state.update_state = UpdateState::installing(version);
    save_settings(state);
    if (auto started = service::run_installer(*message.result)) {
      state.hub->shutdown();
      state.quit_requested = true;
    } else {
      state.update_state =
          UpdateState::failed(version, service::debug_text(service::UpdateError::install(started.error())));
      play(state, voice::CueId::ErrorBeep);
    }
    return;
  }
  const service::UpdateError& error = message.result.error();
  // A bad signature gets a flash of its own; any other error is reported as a failed download.
  if (error.kind == service::UpdateError::Kind::BadSignature) {
    state.update_state = UpdateState::failed(version, "firma no válida");
    set_flash(state, "ACTUALIZACIÓN RECHAZADA: FIRMA NO VÁLIDA");
  } else {
    state.update_state = UpdateState::failed(version, service::debug_text(error));
    set_flash(state, "NO SE PUDO DESCARGAR LA ACTUALIZACIÓN");
  }
  play(state, voice::CueId::ErrorBeep);
}

}  // namespace

void handle_ui_message(RadioState& state, UiMessage message) {
  std::visit(
      [&state](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, MeResult>) {
          on_me(state, m);
        } else if constexpr (std::is_same_v<T, SignInResult>) {
          on_sign_in(state, m);
        } else if constexpr (std::is_same_v<T, TokenResult>) {
          on_token(state, m);
        } else if constexpr (std::is_same_v<T, VoiceEvent>) {
          on_voice(state, m);
        } else if constexpr (std::is_same_v<T, PttKey>) {
          on_ptt_key(state, m);
        } else if constexpr (std::is_same_v<T, HookStatus>) {
          // The warning shows only when the hook failed and the failure was about permission.
          state.hook_warning = !m.ok && m.permission;
        } else if constexpr (std::is_same_v<T, LeftButtonUp>) {
          hear_left_release(state, m.time);
        } else if constexpr (std::is_same_v<T, UpdateCheck>) {
          on_update_check(state, m);
        } else if constexpr (std::is_same_v<T, UpdateProgress>) {
          // Progress that arrives after the download has left the Downloading state is ignored.
          if (state.update_state.is(UpdateState::Kind::Downloading)) state.update_state.fraction = m.fraction;
        } else if constexpr (std::is_same_v<T, UpdateResult>) {
          on_update_result(state, m);
        }
      },
      message);
}

}  // namespace mv::panel
