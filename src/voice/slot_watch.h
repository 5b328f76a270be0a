#pragma once

// What the stream watch keeps of one device slot, the microphone's or the speaker's,
// under the hub's devices lock.

#include <cstdint>
#include <optional>
#include <string>

#include "voice/reopen_pacing.h"

namespace mv::voice {

struct SlotWatch {
  // Opening a stream that ended, or that should be open and is not.
  ReopenPacing reopen;
  // Asking the sound server for the device chosen by name while the stream runs on
  // another one.
  ReopenPacing chosen_look;
  // Where the chosen device was last found (its name, and its id as a stream reports
  // it): a stream on it needs no asking.
  std::string chosen_name;
  std::string chosen_id;
  // The hub asked for a stream (ensure_capture, ensure_playback, a device change): the
  // next look opens one at once, whatever the pacing.
  bool asked = false;
  // Raised whenever the slot's stream is let go or its device changes: a stream whose
  // open began before is not kept.
  std::uint64_t generation = 0;
  // An open for this generation is under way outside the devices lock: no second one
  // starts.
  std::optional<std::uint64_t> opening;
};

}  // namespace mv::voice
