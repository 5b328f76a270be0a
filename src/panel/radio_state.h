#pragma once

// The radio front panel's one state record. The window owns it on the UI thread; the
// input handlers, the menu, the effects and the tick change it, the drawing reads it.
// Other threads never touch it: they post UiMessages that the tick takes in.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel/channel_map.h"
#include "panel/clock.h"
#include "panel/knob.h"
#include "panel/ptt_config.h"
#include "panel/scope_rows.h"
#include "panel/ui_message.h"
#include "panel/window_ops.h"
#include "panel/zone.h"
#include "service/api_client.h"
#include "service/settings.h"
#include "service/update_release.h"
#include "voice/hub.h"
#include "voice/mixer.h"

namespace mv::panel {

// Whether the radio may be used.
struct SessionStatus {
  enum class Kind : std::uint8_t {
    Checking,   // a session token is known; the account check is pending or being retried
    SignedOut,  // no session token
    SigningIn,  // the browser sign-in runs
    Denied,     // the service refused access; `text` says why
    Online,     // access granted
  };
  Kind kind = Kind::SignedOut;
  std::string text;  // Denied only: a reason code or the service's text

  static SessionStatus checking() { return {Kind::Checking, {}}; }
  static SessionStatus signed_out() { return {Kind::SignedOut, {}}; }
  static SessionStatus signing_in() { return {Kind::SigningIn, {}}; }
  static SessionStatus denied(std::string text) { return {Kind::Denied, std::move(text)}; }
  static SessionStatus online() { return {Kind::Online, {}}; }
  bool is(Kind k) const { return kind == k; }
  bool operator==(const SessionStatus&) const = default;
};

// The self-update as the panel shows it.
struct UpdateState {
  enum class Kind : std::uint8_t {
    Idle,         // no newer release known
    Available,    // version, notes
    Downloading,  // fraction (0..1), version
    Installing,   // version
    Failed,       // version, error
  };
  Kind kind = Kind::Idle;
  std::string version;
  std::string notes;      // Available only
  float fraction = 0.0f;  // Downloading only
  std::string error;      // Failed only

  static UpdateState idle() { return {}; }
  static UpdateState available(std::string version, std::string notes) {
    return {Kind::Available, std::move(version), std::move(notes), 0.0f, {}};
  }
  static UpdateState downloading(float fraction, std::string version) {
    return {Kind::Downloading, std::move(version), {}, fraction, {}};
  }
  static UpdateState installing(std::string version) { return {Kind::Installing, std::move(version), {}, 0.0f, {}}; }
  static UpdateState failed(std::string version, std::string error) {
    return {Kind::Failed, std::move(version), {}, 0.0f, std::move(error)};
  }
  bool is(Kind k) const { return kind == k; }
  bool operator==(const UpdateState&) const = default;
};

// A knob held with the left button.
struct KnobGrab {
  Instant last_move{};
  float centre_x = 0.0f;  // panel pixels, the centre of the knob's zone
  float centre_y = 0.0f;
  float angle = 0.0f;      // pointer angle at the last move, clockwise from straight up
  float remainder = 0.0f;  // radians turned but not yet a whole detent
  float velocity = 0.0f;   // rad/s, smoothed
  Knob knob = Knob::Dial;
};

// The VOX setting last passed to the voice hub.
struct VoxSent {
  enum class Kind : std::uint8_t { NotSent, Off, On };
  Kind kind = Kind::NotSent;
  float threshold = 0.0f;  // On only
  bool operator==(const VoxSent&) const = default;
};

// Starts a job: runs `body` on a short-lived detached thread called `name`; false when
// the thread could not start. Tests put their own starter here to hold jobs back, run
// them in place or fail them.
using JobStarter = std::function<bool(const char* name, std::function<void()> body)>;
JobStarter detached_thread_starter();

struct RadioState {
  // Owned by the UI thread; the handles at the end share their own locking.
  service::Settings settings;
  service::Settings saved_settings;
  std::optional<Instant> settings_dirty_since;
  std::string profile;
  bool powered = true;
  SessionStatus session_status;
  std::optional<std::string> session_token;
  std::shared_ptr<std::atomic<bool>> sign_in_cancel;  // null: no sign-in runs
  // Numbers the sessions (see new_session); account, sign-in and token jobs carry the
  // number they were started for, and their answers count only while it is current.
  std::uint64_t session_serial = 0;
  std::optional<Instant> me_retry_at;
  bool no_network = false;
  UpdateState update_state;
  std::optional<service::Release> known_release;
  Instant next_update_check{};
  bool quit_requested = false;
  std::optional<std::size_t> menu;  // highlighted item while the function menu is open
  bool key_capture = false;
  std::optional<std::string> entry;                         // typed frequency so far
  std::optional<std::pair<std::string, Instant>> flash_message;  // text, expiry
  std::optional<Zone> pressed;
  bool transmit_held = false;
  // The X server's times (ms) of the last left press on the panel, while it is open and the
  // window told its time, and of the latest left release the global key hook heard.
  std::optional<std::uint32_t> left_pressed_at;
  std::optional<std::uint32_t> left_released_at;
  std::map<Knob, float> knob_angles;  // an absent knob is at 0
  std::optional<KnobGrab> grab;
  float dial_velocity = 0.0f;  // rad/s
  float fling_angle = 0.0f;    // rad
  std::vector<std::string> input_devices;
  std::vector<std::string> output_devices;
  std::optional<Instant> retune_at;
  ChannelMap channels;
  std::size_t scan_slot = 0;
  std::optional<Instant> scan_next_hop;  // scanning exactly while set
  std::optional<Instant> scan_hold_until;
  std::vector<voice::ActiveSpeaker> speakers;
  voice::ReceiveStatus rx_status;
  float mic_level = 0.0f;
  bool voice_transmitting = false;
  bool hook_warning = false;
  VoxSent vox_sent;
  BandScope band_scope;
  Instant scope_row_at{};
  std::uint64_t scope_seed = kScopeInitialSeed;
  Instant started_at{};
  Instant last_tick{};

  // Shared handles.
  std::shared_ptr<voice::VoiceHub> hub;
  std::shared_ptr<panel::PttConfig> ptt_config;
  service::ApiClient api;
  UiSender ui_sender;
  std::optional<UiReceiver> ui_receiver;  // set when the state is built; the tick drains it
  // The window, once there is one: always-on-top, quit and repaint requests.
  std::shared_ptr<WindowOps> window_handle;

  PanelClock clock = steady_clock_source();
  JobStarter start_job = detached_thread_starter();

  Instant now() const { return clock(); }
  bool scanning() const { return scan_next_hop.has_value(); }
};

// What the window hands over when it builds the state.
struct RadioSetup {
  service::Settings settings;
  std::string profile;
  std::optional<std::string> session_token;  // as loaded from the credential store
  std::shared_ptr<voice::VoiceHub> hub;
  std::shared_ptr<panel::PttConfig> ptt_config;
  service::ApiClient api;
  UiSender ui_sender;
  UiReceiver ui_receiver;
  std::vector<std::string> input_devices;
  std::vector<std::string> output_devices;
  PanelClock clock = steady_clock_source();
};

// Ends the current session for the jobs: the answers of account, sign-in and token jobs
// started before no longer count. Called when a sign-in starts or is cancelled, on
// sign-out and when the service refuses the token.
void new_session(RadioState& state);

// The state as the window opens: powered, Checking when a token is known (else
// SignedOut), the first update check 3 s ahead, the channels due at once.
RadioState make_radio_state(RadioSetup setup);

}  // namespace mv::panel
