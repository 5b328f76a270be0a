#pragma once

// The radio window: opens the one window of the program, builds the radio state in it,
// switches the radio on and runs the panel until the window closes or the panel quits.

#include <expected>
#include <memory>
#include <string>

#include "panel/ptt_config.h"
#include "panel/ui_message.h"
#include "service/api_client.h"
#include "service/settings.h"
#include "voice/hub.h"

namespace mv::panel {

struct RadioState;
class WindowOps;

inline constexpr const char* kWindowTitle = "Radio";
inline constexpr const char* kApplicationId = "MarovaneRadio";

// What the start-up hands to the window; the window owns all of it from then on.
struct StartupValues {
  UiSender ui_sender;
  UiReceiver ui_receiver;
  service::Settings settings;
  service::ApiClient api;
  std::string profile;
  std::shared_ptr<voice::VoiceHub> hub;
  std::shared_ptr<panel::PttConfig> ptt_config;
};

// Opens the window and runs the panel on the calling thread (the UI thread) until the
// window closes or the panel quits. Fails, with the reason, when no window can open, and
// when the connection to the X server is lost, after ending as a close does.
std::expected<void, std::string> open_radio_window(StartupValues values);

// The window is asked to close (by the window manager or a signal): keeps its origin as
// the saved position, saves the settings and shuts the voice engine down.
void on_window_close(RadioState& state, WindowOps& window);

}  // namespace mv::panel
