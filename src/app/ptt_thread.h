#pragma once

// The "ptt" thread: turns the global key stream into push-to-talk. Each change of
// the bound key's state calls set_ptt and tells the panel (PttKey); while the panel
// captures a new binding, every key press goes to the panel instead and nothing keys;
// the release of the key that keyed the station still unkeys it.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/key_event.h"
#include "panel/ptt_config.h"
#include "panel/ui_message.h"
#include "voice/hub.h"

namespace mv::app {

// What one key event asks for, in this order.
struct PttStep {
  bool release_first = false;      // set_ptt(false): the hooks were restarted while the key was held
  std::optional<bool> set_ptt;     // then set_ptt(value)
  std::optional<panel::PttKey> to_panel;
  bool operator==(const PttStep&) const = default;
};

// The bound key's state as last acted on, and the rule for the next event.
class PttMatcher {
 public:
  // `hooks_restarted`: the hooks-restarted flag, taken when this event arrived.
  PttStep handle(const KeyEvent& event, const panel::PttConfig& config, bool hooks_restarted);
  bool held() const { return held_; }

 private:
  bool held_ = false;
  std::string held_key_;  // the name whose press made held_ true
};

// Runs until the key channel closes.
void ptt_thread(KeyReceiver keys, panel::UiSender ui, std::shared_ptr<voice::VoiceHub> hub,
                std::shared_ptr<panel::PttConfig> config);

// The same with push-to-talk reached through `set_ptt` and the hooks-restarted flag
// given.
void run_ptt(KeyReceiver& keys, const panel::UiSender& ui, const std::function<void(bool)>& set_ptt,
             const panel::PttConfig& config, std::atomic<bool>& hooks_restarted);

}  // namespace mv::app
