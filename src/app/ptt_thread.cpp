#include "app/ptt_thread.h"

#include "app/hook_state.h"

namespace mv::app {

PttStep PttMatcher::handle(const KeyEvent& event, const panel::PttConfig& config, bool hooks_restarted) {
  PttStep step;
  if (hooks_restarted && held_) {
    held_ = false;  // the new hooks never saw the key go down: do not leave it keyed
    step.release_first = true;
  }
  // The release of the key that keyed the station always ends the transmission, also
  // while a capture runs or after the binding moved to another key.
  if (!event.pressed && held_ && event.name == held_key_) {
    held_ = false;
    step.set_ptt = false;
    step.to_panel = panel::PttKey{.key = event.name, .pressed = false};
    return step;
  }
  if (config.capture.load()) {
    if (event.pressed) step.to_panel = panel::PttKey{.key = event.name, .pressed = true};
    return step;
  }
  if (!config.matches(event.name) || event.pressed == held_) return step;
  // Presses key only while allowed; releases always go through.
  if (!event.pressed || config.allowed.load()) step.set_ptt = event.pressed;
  step.to_panel = panel::PttKey{.key = event.name, .pressed = event.pressed};
  held_ = event.pressed;
  if (held_) held_key_ = event.name;
  return step;
}

void run_ptt(KeyReceiver& keys, const panel::UiSender& ui, const std::function<void(bool)>& set_ptt,
             const panel::PttConfig& config, std::atomic<bool>& hooks_restarted) {
  PttMatcher matcher;
  while (auto event = keys.receive()) {
    const PttStep step = matcher.handle(*event, config, hooks_restarted.exchange(false));
    if (step.release_first) set_ptt(false);
    if (step.set_ptt) set_ptt(*step.set_ptt);
    if (step.to_panel) ui.send(*step.to_panel);
  }
}

void ptt_thread(KeyReceiver keys, panel::UiSender ui, std::shared_ptr<voice::VoiceHub> hub,
                std::shared_ptr<panel::PttConfig> config) {
  run_ptt(keys, ui, [&hub](bool pressed) { hub->set_ptt(pressed); }, *config, hook_state().hooks_restarted);
}

}  // namespace mv::app
