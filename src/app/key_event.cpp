#include "app/key_event.h"

#include <atomic>

namespace mv::app {

namespace {
// Written once, never freed: the hooks may read it until the process ends.
std::atomic<const KeySender*> key_sender_slot{nullptr};
}  // namespace

bool publish_key_sender(KeySender sender) {
  auto* published = new KeySender(std::move(sender));
  const KeySender* expected = nullptr;
  if (key_sender_slot.compare_exchange_strong(expected, published, std::memory_order_acq_rel)) return true;
  delete published;
  return false;
}

void send_key_event(std::string name, bool pressed) {
  const KeySender* sender = key_sender_slot.load(std::memory_order_acquire);
  if (sender) sender->send(KeyEvent{std::move(name), pressed});
}

}  // namespace mv::app
