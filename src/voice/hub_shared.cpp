/*
 * Carries out the shared record's small operations: registry look-ups and removals checked against
 * a connection's generation, delivery of a command by channel name, a copy of the transmit
 * channel, the cue and event pass-throughs, and the hub clock. Each registry operation takes only
 * the registry lock, and `raise` takes no lock at all.
 */
#include "voice/hub_shared.h"

#include "voice/key_message.h"

namespace mv::voice {

HubShared::HubShared(RuntimeHandle runtime_handle, HubEventCallback callback,
                     std::shared_ptr<const AudioBackend> audio_backend)
    : runtime(std::move(runtime_handle)),
      hub_start(std::chrono::steady_clock::now()),
      mixer(std::make_shared<SharedMixer>()),
      audio(std::move(audio_backend)),
      far_end(std::make_shared<FarEndQueue>()),
      on_event(std::move(callback)),
      diagnostics(std::make_shared<Diagnostics>(Diagnostics::log_requested())) {}

// `watch_signal` is built in its member initializer, so it is never null here.
HubShared::~HubShared() { watch_signal->stop(); }

bool HubShared::is_registered_connection(const std::string& name, std::uint64_t generation) {
  MutexLock lock(registry_mutex);
  auto it = registry.find(name);
  // connect_channel gives each new connection under a name a fresh generation, so a task from a
  // replaced connection gets false here.
  return it != registry.end() && it->second.generation == generation;
}

bool HubShared::unregister_connection(const std::string& name, std::uint64_t generation) {
  // Declared outside the locked scope, so the entry is destroyed at return, with the registry lock
  // already left.
  ChannelEntry removed;  // released after the lock is left
  {
    MutexLock lock(registry_mutex);
    auto it = registry.find(name);
    // A task whose generation is stale cannot remove its replacement. Both a missing name and a
    // mismatched generation return false and change nothing.
    if (it == registry.end() || it->second.generation != generation) return false;
    removed = std::move(it->second);
    registry.erase(it);
  }
  return true;
}

std::optional<std::string> HubShared::transmit_channel() {
  MutexLock lock(transmit_channel_mutex);
  return transmit_channel_name;
}

void HubShared::send_command(const std::string& name, ChannelCommand command) {
  MutexLock lock(registry_mutex);
  auto it = registry.find(name);
  if (it == registry.end()) return;
  // The send happens with the registry lock held. A name that is not registered drops the command
  // without any report.
  it->second.commands.send(std::move(command));
}

void HubShared::play_cue(const Cue& cue) {
  mixer->play_cue(cue);
}

void HubShared::raise(const HubEvent& event) const {
  if (on_event) on_event(event);
}

double HubShared::elapsed_ms() const {
  // If the test clock is set, it takes the place of the steady clock.
  return millis_since(hub_start, clock_for_testing ? clock_for_testing() : HubClock::now());
}

}  // namespace mv::voice
