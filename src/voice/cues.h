#pragma once

// Synthesized sound cues. (Interface settled; the synthesis lands with the receive side.)

#include <cstdint>
#include <vector>

namespace mv::voice {

enum class CueId : std::uint8_t {
  DialTick = 0,
  TransmitStart = 1,
  TransmitEnd = 2,
  SquelchOpen = 3,
  SquelchTail = 4,
  RogerBeep = 5,
  PowerOn = 6,
  PowerOff = 7,
  SuccessBeep = 8,
  ErrorBeep = 9,
  ButtonClick = 10,
  ActivityCrackle = 11,
};

// A cue request: DialTick carries its big-step flag, SquelchOpen and SquelchTail
// the sending station's noise value; the other cues carry nothing.
struct Cue {
  CueId id;
  bool big_step = false;
  float noise = 0.0f;
};

std::vector<float> synth_cue(const Cue& cue, std::uint64_t seed);

} // namespace mv::voice
