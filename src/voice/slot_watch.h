#pragma once

// What the stream watch keeps of one device slot, the microphone's or the speaker's,
// under the hub's devices lock.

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
};

}  // namespace mv::voice
