// The program's entry: chooses the profile and creates the long-lived objects in a
// fixed order.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/detached_thread.h"
#include "app/global_keys.h"
#include "app/hooks_watchdog.h"
#include "app/key_event.h"
#include "app/profile.h"
#include "panel/ptt_config.h"
#include "app/ptt_thread.h"
#include "panel/radio_window.h"
#include "panel/ui_message.h"
#include "platform/x11_input.h"
#include "service/api_client.h"
#include "service/settings.h"
#include "voice/hub.h"

int main(int argc, char** argv) {
  using namespace mv;
  std::vector<std::string_view> args(argv, argv + argc);
  const std::string profile = app::profile_from_args(args);
  const std::string base_url = MV_API_BASE;
  const service::Settings settings = service::load_settings(profile);

  auto [ui_sender, ui_receiver] = panel::make_ui_channel();
  auto created = voice::VoiceHub::create(panel::voice_event_forwarder(ui_sender));
  if (!created) {
    std::fprintf(stderr, "voice: %s\n", created.error().c_str());
    return 0;
  }
  const std::shared_ptr<voice::VoiceHub> hub = std::move(*created);
  const auto ptt_config = std::make_shared<panel::PttConfig>(settings.ptt_key);

  // The key threads run until the process ends; nothing joins them.
  platform::install_x11_error_handlers();
  auto [key_sender, key_receiver] = app::make_key_channel();
  app::publish_key_sender(std::move(key_sender));
  app::start_detached_thread("global-keys", [ui = ui_sender] { app::global_keys_thread(ui); });
  app::start_detached_thread("global-keys-watchdog", [] { app::hooks_watchdog_thread(); });
  app::start_detached_thread("ptt", [keys = std::make_shared<app::KeyReceiver>(std::move(key_receiver)),
                                     ui = ui_sender, hub, ptt_config]() mutable {
    app::ptt_thread(std::move(*keys), ui, hub, ptt_config);
  });

  service::ApiClient api = service::ApiClient::create(base_url);

  // The radio window runs on this thread until it closes or the panel quits.
  auto ran = panel::open_radio_window({std::move(ui_sender), std::move(ui_receiver), settings, std::move(api),
                                       profile, hub, ptt_config});
  if (!ran) std::fprintf(stderr, "window: %s\n", ran.error().c_str());
  // The settings are saved and the voice engine is shut down, also after a lost X server;
  // the window goes with the process. The detached threads (keys, push-to-talk, web jobs,
  // the LiveKit library's runtime) still run: end here rather than run every static
  // destructor and library exit handler underneath them.
  std::fflush(nullptr);
  std::_Exit(ran ? 0 : 1);
}
