#include "app/ptt_thread.h"

#include "app/hook_state.h"

namespace mv::app {

void run_ptt(KeyReceiver& keys, const panel::UiSender& ui, const std::function<void(bool)>& set_ptt,
             const PttConfig& config, std::atomic<bool>& hooks_restarted) {
  bool held = false;  // the bound key's state as last acted on
  while (auto event = keys.receive()) {
    if (hooks_restarted.exchange(false) && held) {
      held = false;
      set_ptt(false);  // the new hooks never saw the key go down: do not leave it keyed
    }
    if (config.capture.load()) {
      if (event->pressed) ui.send(panel::PttKey{.key = event->name, .pressed = true});
      continue;
    }
    if (!config.matches(event->name) || event->pressed == held) continue;
    if (!event->pressed || config.allowed.load()) set_ptt(event->pressed);
    ui.send(panel::PttKey{.key = event->name, .pressed = event->pressed});
    held = event->pressed;
  }
}

void ptt_thread(KeyReceiver keys, panel::UiSender ui, std::shared_ptr<voice::VoiceHub> hub,
                std::shared_ptr<PttConfig> config) {
  run_ptt(keys, ui, [&hub](bool pressed) { hub->set_ptt(pressed); }, *config, hook_state().hooks_restarted);
}

}  // namespace mv::app
