#pragma once

// The presses the hook thread has sent and not yet released: after its X connection was
// lost, the releases that fell in the gap are found by asking what is down now. Buttons
// are told apart as their devices number them, as the server tells what is down, not by
// the names that the button maps gave their presses.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/key_event.h"
#include "platform/x11_input.h"

namespace mv::app {

class SentPresses {
 public:
  // Notes the key event sent for a raw input.
  void sent(const platform::RawInput& raw, const KeyEvent& event);
  // The releases to send now for the noted presses whose key or button is up in `held`;
  // they count as sent.
  std::vector<KeyEvent> released_meanwhile(const platform::HeldInput& held);

 private:
  // Owned by the hook thread: the name each press was sent under.
  std::map<std::uint16_t, std::string> keys_;  // by evdev code
  std::map<platform::DeviceButton, std::string> buttons_;
};

}  // namespace mv::app
