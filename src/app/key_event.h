#pragma once

// Global key events: what the key hooks send to the "ptt" thread.

#include <string>
#include <utility>

#include "platform/channel.h"

namespace mv::app {

struct KeyEvent {
  std::string name;  // key code name ("CapsLock", "Mouse3", "Unknown(173)", ...)
  bool pressed = false;
  bool operator==(const KeyEvent&) const = default;
};

using KeySender = platform::Sender<KeyEvent>;
using KeyReceiver = platform::Receiver<KeyEvent>;

inline std::pair<KeySender, KeyReceiver> make_key_channel() { return platform::make_channel<KeyEvent>(); }

// The process-wide key sender slot, written once by the start-up before any hook
// runs; later writes are refused (false).
bool publish_key_sender(KeySender sender);

// Sends the event through the published key sender without waiting; dropped while
// nothing is published or once the "ptt" thread is gone.
void send_key_event(std::string name, bool pressed);

}  // namespace mv::app
