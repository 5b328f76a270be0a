#pragma once

// Synthesized sound cues: every sound effect of the radio, made at request time at
// 48000 Hz mono from a cue and a seed. The f32 operations and their order are fixed,
// so a cue and a seed always give the same samples.

#include <cstdint>
#include <vector>

#include "voice/dsp.h"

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

// The cue noise generator for a seed; never zero.
Xorshift64 cue_noise(std::uint64_t seed);

std::vector<float> synth_cue(const Cue& cue, std::uint64_t seed);

// Appends a band-passed noise burst (durations in seconds) drawn from `noise`.
void noise_burst(std::vector<float>& samples, Xorshift64& noise, float duration, float amplitude, float attack,
                 float decay);

}  // namespace mv::voice
