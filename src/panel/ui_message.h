#pragma once

// What other threads tell the panel: one UiMessage per event, through the UI channel,
// drained by the panel's tick on the UI thread. A send never waits; once the receiver is
// gone (the window closed) messages are dropped and the sender goes on.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/channel.h"
#include "service/api_client.h"
#include "service/sign_in.h"
#include "service/update_error.h"
#include "service/update_release.h"
#include "voice/hub_event.h"

namespace mv::panel {

// The account check's answer.
struct MeResult {
  std::expected<service::Me, service::ApiError> result;
  std::uint64_t session = 0;  // the session the check was started for (RadioState::session_serial)
  bool operator==(const MeResult&) const = default;
};

// The browser sign-in's end: the session token or why there is none.
struct SignInResult {
  std::expected<std::string, service::SignInError> result;
  std::uint64_t session = 0;  // the session the sign-in was started for
  bool operator==(const SignInResult&) const = default;
};

// A room token for one channel, or why there is none.
struct TokenResult {
  std::string channel;
  std::expected<service::RoomTokenAnswer, service::ApiError> result;
  std::uint64_t session = 0;  // the session the token was asked for
  bool operator==(const TokenResult&) const = default;
};

// A channel or transmit event of the voice hub.
struct VoiceEvent {
  voice::HubEvent event;
  bool operator==(const VoiceEvent&) const = default;
};

// A global key event forwarded by the "ptt" thread.
struct PttKey {
  std::string key;  // key code name ("CapsLock", "Mouse2", ...)
  bool pressed = false;
  bool operator==(const PttKey&) const = default;
};

// Whether the global key hooks are installed.
struct HookStatus {
  bool ok = false;
  bool permission = false;
  bool operator==(const HookStatus&) const = default;
};

// The left button came up somewhere on the desktop, as the global key hook heard it: a
// press of the panel's ends on it even when the release went to another window.
struct LeftButtonUp {
  std::uint32_t time = 0;  // the X server's time of the release, ms
  bool operator==(const LeftButtonUp&) const = default;
};

// The update check's answer: a newer release, or none.
struct UpdateCheck {
  std::optional<service::Release> release;
  bool operator==(const UpdateCheck&) const = default;
};

// Fraction of the update download done, 0..1.
struct UpdateProgress {
  float fraction = 0.0f;
  bool operator==(const UpdateProgress&) const = default;
};

// The update download's end: the verified installer's path, or the failure.
struct UpdateResult {
  std::expected<std::filesystem::path, service::UpdateError> result;
  bool operator==(const UpdateResult&) const = default;
};

using UiMessage = std::variant<MeResult, SignInResult, TokenResult, VoiceEvent, PttKey, HookStatus, LeftButtonUp,
                               UpdateCheck, UpdateProgress, UpdateResult>;

using UiSender = platform::Sender<UiMessage>;
using UiReceiver = platform::Receiver<UiMessage>;

inline std::pair<UiSender, UiReceiver> make_ui_channel() { return platform::make_channel<UiMessage>(); }

// The voice hub's event callback: posts every event as VoiceEvent into the UI
// channel, from whichever thread raises it; dropped once the receiver is gone.
voice::HubEventCallback voice_event_forwarder(UiSender sender);

}  // namespace mv::panel
