#pragma once

// What a panel handler asks for beyond changing the state: sounds, threads, the window,
// the voice hub's power and push-to-talk. Handlers return these in order; the caller
// runs them at once with apply_effects.

#include <cstdint>
#include <vector>

#include "voice/cues.h"

namespace mv::panel {

enum class EffectKind : std::uint8_t {
  PlayCue = 0,  // codes 0..11: the cue's id
  ApplyAudio = 12,
  ApplyOnTop = 13,
  StartSignIn = 14,
  CancelSignIn = 15,
  SignOut = 16,
  SetPower = 17,  // payload: on
  Quit = 18,
  Minimize = 19,
  StartWindowDrag = 20,
  SetTransmit = 21,  // payload: pressed
  StartUpdate = 22,
};

struct Effect {
  EffectKind kind = EffectKind::PlayCue;
  voice::CueId cue = voice::CueId::DialTick;  // PlayCue only
  bool flag = false;                          // PlayCue DialTick: big step; SetPower: on; SetTransmit: pressed

  static Effect play(voice::CueId id) { return {EffectKind::PlayCue, id, false}; }
  static Effect dial_tick(bool big) { return {EffectKind::PlayCue, voice::CueId::DialTick, big}; }
  static Effect set_power(bool on) { return {EffectKind::SetPower, voice::CueId::DialTick, on}; }
  static Effect set_transmit(bool pressed) { return {EffectKind::SetTransmit, voice::CueId::DialTick, pressed}; }
  static Effect of(EffectKind kind) { return {kind, voice::CueId::DialTick, false}; }

  // 0..11 for a cue (its id), else the kind's code.
  std::uint8_t code() const {
    return kind == EffectKind::PlayCue ? static_cast<std::uint8_t>(cue) : static_cast<std::uint8_t>(kind);
  }
  // The cue as the voice hub plays it: the panel sets only the id and the big-step flag.
  voice::Cue voice_cue() const { return voice::Cue{cue, cue == voice::CueId::DialTick && flag, 0.0f}; }

  bool operator==(const Effect&) const = default;
};

using Effects = std::vector<Effect>;

}  // namespace mv::panel
