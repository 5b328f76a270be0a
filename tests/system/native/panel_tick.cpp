// The panel's tick without a window, for the system tests: builds the radio state on a
// real VoiceHub and the web service at the given base URL, with the profile's stored
// session token, and runs radio_tick every 33 ms. Takes one command per line on
// standard input:
//
//   tune N        N dial steps          mhz N       N 1 MHz steps
//   signout       the session button    quit        the close button
//
// and prints, whenever it changes, "status KIND" and "channels NAME=STATE ..." (one
// line each, flushed). Never prints the session token.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "panel/ptt_config.h"
#include "panel/effects.h"
#include "panel/jobs.h"
#include "panel/radio_state.h"
#include "panel/tick.h"
#include "panel/tuning.h"
#include "service/api_client.h"
#include "service/session_store.h"
#include "service/settings.h"
#include "voice/hub.h"

namespace {

using namespace mv;
using namespace mv::panel;

class HeadlessWindow : public WindowOps {
 public:
  void quit() override { quitting = true; }
  void request_repaint() override {}
  void minimize() override {}
  void start_drag() override {}
  void set_always_on_top(bool) override {}
  std::optional<std::pair<float, float>> origin() override { return std::pair{10.0f, 20.0f}; }
  bool quitting = false;
};

const char* status_name(SessionStatus::Kind kind) {
  switch (kind) {
    case SessionStatus::Kind::Checking:
      return "Checking";
    case SessionStatus::Kind::SignedOut:
      return "SignedOut";
    case SessionStatus::Kind::SigningIn:
      return "SigningIn";
    case SessionStatus::Kind::Denied:
      return "Denied";
    case SessionStatus::Kind::Online:
      return "Online";
  }
  return "?";
}

const char* channel_state_name(ChannelState::Kind kind) {
  switch (kind) {
    case ChannelState::Kind::Requested:
      return "Requested";
    case ChannelState::Kind::Connecting:
      return "Connecting";
    case ChannelState::Kind::Connected:
      return "Connected";
    case ChannelState::Kind::RetryAt:
      return "RetryAt";
  }
  return "?";
}

std::string channels_line(const RadioState& state) {
  std::string line = "channels";
  for (const auto& [name, entry] : state.channels) line += " " + name + "=" + channel_state_name(entry.kind);
  return line;
}

// The next whole line typed on standard input, without waiting.
std::optional<std::string> poll_line(std::string& pending) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  while (::poll(&fd, 1, 0) > 0) {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      pending += "\nquit\n";  // standard input closed: end as the close button does
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  const auto end = pending.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: system_panel_tick API_BASE PROFILE\n";
    return 2;
  }
  const std::string profile = argv[2];
  auto [ui_sender, ui_receiver] = make_ui_channel();
  auto created = voice::VoiceHub::create(voice_event_forwarder(ui_sender));
  if (!created) {
    std::cerr << "voice: " << created.error() << '\n';
    return 1;
  }
  service::Settings settings = service::load_settings(profile);
  auto ptt_config = std::make_shared<panel::PttConfig>(settings.ptt_key);
  RadioState state = make_radio_state(RadioSetup{
      .settings = std::move(settings),
      .profile = profile,
      .session_token = service::load_session_token(profile),
      .hub = *created,
      .ptt_config = ptt_config,
      .api = service::ApiClient::create(argv[1]),
      .ui_sender = std::move(ui_sender),
      .ui_receiver = std::move(ui_receiver),
      .input_devices = {},
      .output_devices = {},
  });
  auto window = std::make_shared<HeadlessWindow>();
  state.window_handle = window;
  state.hub->set_enabled(true);
  apply_audio_settings(state);
  request_me(state);

  std::string last_status;
  std::string last_channels;
  std::string pending;
  auto next_tick = std::chrono::steady_clock::now();
  while (!window->quitting) {
    radio_tick(state);
    const std::string status = std::string("status ") + status_name(state.session_status.kind);
    if (status != last_status) std::cout << (last_status = status) << std::endl;
    const std::string channels = channels_line(state);
    if (channels != last_channels) std::cout << (last_channels = channels) << std::endl;

    while (auto line = poll_line(pending)) {
      std::istringstream words(*line);
      std::string command;
      long long n = 0;
      words >> command >> n;
      Effects effects;
      if (command == "tune" || command == "mhz") {
        effects = tune(state, n, command == "mhz");
      } else if (command == "signout") {
        effects = {Effect::of(EffectKind::SignOut)};
      } else if (command == "quit") {
        effects = {Effect::of(EffectKind::Quit)};
      } else {
        std::cerr << "unknown command: " << *line << '\n';
        continue;
      }
      apply_effects(state, effects, window.get());
      std::cout << "ok " << command << std::endl;
    }
    next_tick += std::chrono::milliseconds(33);
    std::this_thread::sleep_until(next_tick);
  }
  return 0;
}
