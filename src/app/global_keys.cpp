/*
 * Keeps a global input hook running and turns its raw input into named key events. run_global_keys
 * loops for ever: each pass opens GlobalInput and sends the UI a HookStatus. On failure it waits
 * two seconds and tries again. On success it first sends releases for keys let go while nothing
 * was listening, then runs the input until it returns. On each raw input it stamps the hook tick,
 * names the input, records it in SentPresses and forwards it; a left-button release also goes to
 * the UI. global_keys_thread binds this loop to the shared hook_state and send_key_event.
 */
#include "app/global_keys.h"

#include <chrono>
#include <thread>

#include "app/key_names.h"
#include "app/sent_presses.h"
#include "platform/named_thread.h"
#include "platform/pc_key_codes.h"
#include "platform/standard_error.h"
#include "platform/tick.h"

namespace mv::app {

namespace {

constexpr auto retry_delay = std::chrono::seconds(2);

}  // namespace

// Keys are named from their virtual key and PC scan code. Unnamed keys and any other kind of input
// give nullopt and are dropped.
std::optional<KeyEvent> key_event_from(const platform::RawInput& input) {
  if (const auto* key = std::get_if<platform::RawKey>(&input)) {
    const platform::PcScanCode scan = platform::pc_scan_code(key->evdev_code);
    auto name = keyboard_key_name(platform::pc_virtual_key(key->keysym), scan.code, scan.extended);
    if (!name) return std::nullopt;
    return KeyEvent{std::move(*name), key->pressed};
  }
  if (const auto* button = std::get_if<platform::RawButton>(&input)) {
    auto name = mouse_button_name(button->button);
    if (!name) return std::nullopt;
    return KeyEvent{std::string(*name), button->pressed};
  }
  return std::nullopt;
}

void run_global_keys(HookState& state, const panel::UiSender& ui, const std::function<void(KeyEvent)>& send) {
  // Only the first failure in a row is written to stderr.
  bool failing = false;
  SentPresses presses;
  for (;;) {
    state.restart.clear();  // this attempt is the restart asked for
    state.hook_thread_id.store(platform::current_thread_id());
    state.last_hook_tick.store(platform::tick_ms());

    auto input = platform::GlobalInput::open();
    if (!input) {
      if (!failing) platform::write_stderr("keys: " + input.error() + "\n");
      ui.send(panel::HookStatus{.ok = false, .permission = false});
      failing = true;
      std::this_thread::sleep_for(retry_delay);
      continue;
    }
    failing = false;
    ui.send(panel::HookStatus{.ok = true, .permission = false});
    // A key let go while no connection heard it would keep the station keyed.
    if (auto held = (*input)->held())
      for (KeyEvent& release : presses.released_meanwhile(*held)) send(std::move(release));

    (*input)->run(state.restart, [&](const platform::RawInput& raw) {
      // Stamped on every raw input, including inputs that have no name.
      state.last_hook_tick.store(platform::tick_ms());
      if (auto event = key_event_from(raw)) {
        // Recorded before sending, so released_meanwhile can later find presses whose release was
        // never sent.
        presses.sent(raw, *event);
        send(std::move(*event));
      }
      // The desktop's left button, as the window has it: the one the panel's presses come from.
      if (const auto* button = std::get_if<platform::RawButton>(&raw);
          button && button->button == platform::PointerButton::Left && !button->pressed)
        ui.send(panel::LeftButtonUp{button->time});
    });
  }
}

void global_keys_thread(panel::UiSender ui) {
  run_global_keys(hook_state(), ui, [](KeyEvent event) { send_key_event(std::move(event.name), event.pressed); });
}

}  // namespace mv::app
