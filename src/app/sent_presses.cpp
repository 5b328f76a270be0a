/*
 * Keeps the name of each press the hook thread sent, per evdev key code and per device button; a
 * release erases it. released_meanwhile turns every entry the server no longer reports down into a
 * release and removes it.
 */
#include "app/sent_presses.h"

#include <variant>

namespace mv::app {

namespace {

template <typename Id>
void note(std::map<Id, std::string>& down, Id id, const KeyEvent& event) {
  // A repeated press overwrites the name, and a release never noted erases nothing.
  if (event.pressed)
    down[id] = event.name;
  else
    down.erase(id);
}

template <typename Id, typename IsDown>
void take_released(std::map<Id, std::string>& down, IsDown is_down, std::vector<KeyEvent>& releases) {
  for (auto it = down.begin(); it != down.end();) {
    if (is_down(it->first)) {
      ++it;
      continue;
    }
    // The name is moved out because the entry is erased next, so each release is returned once.
    releases.push_back(KeyEvent{std::move(it->second), false});
    it = down.erase(it);
  }
}

}  // namespace

void SentPresses::sent(const platform::RawInput& raw, const KeyEvent& event) {
  if (const auto* key = std::get_if<platform::RawKey>(&raw)) note(keys_, key->evdev_code, event);
  if (const auto* button = std::get_if<platform::RawButton>(&raw)) note(buttons_, button->source, event);
}

std::vector<KeyEvent> SentPresses::released_meanwhile(const platform::HeldInput& held) {
  std::vector<KeyEvent> releases;
  take_released(keys_, [&](std::uint16_t code) { return held.key_down(code); }, releases);
  take_released(buttons_, [&](platform::DeviceButton button) { return held.button_down(button); }, releases);
  return releases;
}

}  // namespace mv::app
