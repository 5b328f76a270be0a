/*
 * Builds the panel's state record from the window's setup, and supplies the default job starter
 * and the session counter that makes stale job answers stop counting.
 */
#include "panel/radio_state.h"

#include <chrono>
#include <cstdio>

#include "platform/named_thread.h"

namespace mv::panel {

JobStarter detached_thread_starter() {
  return [](const char* name, std::function<void()> body) {
    auto started = platform::spawn_named_thread(name, std::move(body));
    // A failed start is only logged to stderr; the caller learns of it from the false return.
    if (!started) std::fprintf(stderr, "job %s: %s\n", name, started.error().c_str());
    return started.has_value();
  };
}

void new_session(RadioState& state) { ++state.session_serial; }

RadioState make_radio_state(RadioSetup setup) {
  RadioState state;
  state.clock = std::move(setup.clock);
  // One clock read serves every timer, so retuning and scope rows are due at the first tick and
  // the update check 3 s after opening.
  const Instant open = state.clock();
  // Copied before settings is moved out of setup, so both start equal.
  state.saved_settings = setup.settings;
  state.settings = std::move(setup.settings);
  state.profile = std::move(setup.profile);
  state.session_token = std::move(setup.session_token);
  state.session_status = state.session_token ? SessionStatus::checking() : SessionStatus::signed_out();
  state.next_update_check = open + std::chrono::seconds(3);
  state.input_devices = std::move(setup.input_devices);
  state.output_devices = std::move(setup.output_devices);
  state.retune_at = open;
  state.scope_row_at = open;
  state.started_at = open;
  state.last_tick = open;
  state.hub = std::move(setup.hub);
  state.ptt_config = std::move(setup.ptt_config);
  state.api = std::move(setup.api);
  state.ui_sender = std::move(setup.ui_sender);
  state.ui_receiver.emplace(std::move(setup.ui_receiver));
  return state;
}

}  // namespace mv::panel
