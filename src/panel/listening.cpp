/*
 * The radio listens only when powered and online, and while scanning a stored slot it listens on
 * that slot's channel.
 */
#include "panel/listening.h"

#include "panel/radio_state.h"

namespace mv::panel {

bool listening(const RadioState& state) {
  return state.powered && state.session_status.is(SessionStatus::Kind::Online);
}

ListenedChannel listened_channel(const RadioState& state) {
  // A scan slot past the end of the memories, or an empty slot, falls back to the tuned channel.
  if (state.scanning() && state.scan_slot < state.settings.memories.size()) {
    if (const auto& memory = state.settings.memories[state.scan_slot]) return {memory->hz, memory->tone};
  }
  return {state.settings.hz, state.settings.tone};
}

}  // namespace mv::panel
