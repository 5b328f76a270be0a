/*
 * Builds the voice hub callback that posts each event as a VoiceEvent.
 */
#include "panel/ui_message.h"

#include <memory>
#include <mutex>

namespace mv::panel {

voice::HubEventCallback voice_event_forwarder(UiSender sender) {
  struct Forwarder {
    explicit Forwarder(UiSender s) : sender(std::move(s)) {}
    std::mutex mutex;
    UiSender sender;
  };
  // Copies share one sender and one mutex, so sends from several threads never overlap.
  auto forwarder = std::make_shared<Forwarder>(std::move(sender));
  return [forwarder](const voice::HubEvent& event) {
    std::lock_guard lock(forwarder->mutex);
    forwarder->sender.send(VoiceEvent{event});
  };
}

}  // namespace mv::panel
