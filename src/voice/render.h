#pragma once

// Renders every 10 ms of what the loudspeaker plays: the heard voices coloured by the
// channel-offset model, the band hiss, the squelch tails and the pending cues.

#include <cstdint>
#include <memory>
#include <span>

#include "voice/dsp.h"
#include "voice/far_end.h"
#include "voice/mixer.h"
#include "voice/render_block.h"

namespace mv::voice {

// Redesigns a speaker low-pass section (RBJ low-pass, Q 1, at 48000 Hz) for a new
// cutoff, in f64 and stored as f32; the filter state stays.
void design_speaker_lowpass(Biquad& section, float cutoff_hz);

// Renders one block into `out`; the caller holds the mixer lock.
void render_mix(ReceiveMixer& mixer, std::span<std::int16_t, kRenderBlockSamples> out);

// Renders one block and offers its mono copy to the far-end channel without waiting
// (a full channel drops it). The caller holds the mixer lock.
void render_block(ReceiveMixer& mixer, std::span<std::int16_t, kRenderBlockSamples> out, FarEndQueue& far_end);

// The same, taking the mixer lock for the render only; the far-end send happens after
// the lock is released.
void render_block(SharedMixer& shared, std::span<std::int16_t, kRenderBlockSamples> out, FarEndQueue& far_end);

// The renderer of the hub's receive mixer: takes the mixer lock for one block.
BlockRenderer mixer_renderer(std::shared_ptr<SharedMixer> mixer, std::shared_ptr<FarEndQueue> far_end);

}  // namespace mv::voice
