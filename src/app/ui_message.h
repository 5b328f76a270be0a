#pragma once

// What other threads tell the panel: one UiMessage per event, through the UI channel,
// drained by the panel's tick on the UI thread.

#include <variant>

#include "platform/channel.h"
#include "voice/hub_shared.h"

namespace mv::app {

// A channel or transmit event of the voice hub.
struct VoiceEvent {
  voice::HubEvent event;
  bool operator==(const VoiceEvent&) const = default;
};

using UiMessage = std::variant<VoiceEvent>;

using UiSender = platform::Sender<UiMessage>;
using UiReceiver = platform::Receiver<UiMessage>;

inline std::pair<UiSender, UiReceiver> make_ui_channel() { return platform::make_channel<UiMessage>(); }

// The voice hub's event callback: posts every event as VoiceEvent into the UI
// channel, from whichever thread raises it; dropped once the receiver is gone.
voice::HubEventCallback voice_event_forwarder(UiSender sender);

}  // namespace mv::app
