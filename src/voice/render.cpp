/*
 * Renders each 10 ms block in two halves. render_voices walks every speaker and takes up to one
 * block of its queued samples. It colours them through the offset model into a float bus when the
 * squelch opens, and it turns tails that fall due into cue requests. finish_block then adds the
 * hiss, applies the volume, adds the cue ring, writes interleaved stereo i16 and advances the
 * render clock. The SharedMixer overload runs the halves under two separate lock holds and
 * synthesizes cues in between.
 */
#include "voice/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "voice/offset_model.h"

namespace mv::voice {
namespace {

// The low-pass is redesigned only when its target moves by more than this.
constexpr float kCutoffSlackHz = 40.0f;
constexpr float kDropoutLevel = 0.04f;
constexpr float kGainGlide = 0.004f;
constexpr float kOpenSquelchHiss = 0.35f;
constexpr float kHissRise = 0.0041666669f;   // 1/240: rising, the envelope closes 4/240 of the gap per sample
constexpr float kHissFall = 0.00052083336f;  // 1/1920: falling, 4/1920 of the gap per sample

using Bus = std::array<float, kBlockFrames>;

struct DueTail {
  float noise;
  bool roger;
};

void render_speaker_voice(RemoteSpeaker& speaker, const ChannelColour& colour, std::span<const std::int16_t> block,
                          Bus& bus) {
  // From a 3000 Hz cutoff, a 3030 Hz target leaves both sections alone and a 3050 Hz target
  // redesigns them; the filter history carries over either way.
  if (std::fabs(colour.lowpass_hz - speaker.cutoff) > kCutoffSlackHz) {
    speaker.cutoff = colour.lowpass_hz;
    design_speaker_lowpass(speaker.lowpass1, speaker.cutoff);
    design_speaker_lowpass(speaker.lowpass2, speaker.cutoff);
  }
  const bool clipping = colour.drive > 1.01f;
  // Dividing by tanh(drive) makes a full-scale input of 1.0 come out as 1.0 after clipping.
  const float drive_norm = clipping ? std::tanh(colour.drive) : 1.0f;
  // This is the chance per sample; a rate of 4 gives on average one dropout start every 12000
  // samples.
  const float dropout_chance = colour.dropout_rate / 48000.0f;
  // Speaker state is copied into locals and written back at the end, so the noise, filters,
  // envelope and dropout countdown carry across blocks.
  Xorshift64 noise{speaker.noise_state};
  Biquad s1 = speaker.lowpass1;
  Biquad s2 = speaker.lowpass2;
  float g = speaker.gain_envelope;
  std::uint64_t dropout = speaker.dropout_remaining;

  // Three passes over the block, each sample through the same operations in the same
  // order as one pass would take it: the filters and the envelope keep their state in
  // registers while the clipping stage calls out to the maths library.
  std::array<float, kBlockFrames> y;
  for (std::size_t j = 0; j < block.size(); ++j) {
    const float x = static_cast<float>(block[j]) * 0x1p-15f;
    y[j] = s2.process(s1.process(x));
  }
  if (clipping) {
    for (std::size_t j = 0; j < block.size(); ++j) y[j] = std::tanh(y[j] * colour.drive) / drive_norm;
  }
  for (std::size_t j = 0; j < block.size(); ++j) {
    float target;
    if (dropout > 0) {
      --dropout;
      target = kDropoutLevel;
    } else {
      target = 1.0f;
      // With a zero rate, the && skips noise.unit(), so the noise state advances only when
      // dropouts are possible.
      if (colour.dropout_rate > 0.0f && dropout_chance > noise.unit()) {
        const float u2 = noise.unit();
        // For u2 from 0 to 1 this gives 1920 to 7680 samples, about 40 to 160 ms.
        dropout = static_cast<std::uint64_t>(((u2 * 0.12f) + 0.04f) * 48000.0f);
      }
    }
    // From g = 1 with the target at 0.04, one sample gives 1 + (0.04 - 1) * 0.004 = 0.99616.
    g = ((target - g) * kGainGlide) + g;
    bus[j] = ((y[j] * g) * colour.gain) + bus[j];
  }

  speaker.noise_state = noise.state;
  speaker.lowpass1 = s1;
  speaker.lowpass2 = s2;
  speaker.gain_envelope = g;
  speaker.dropout_remaining = dropout;
}

void drop_front(RemoteSpeaker& speaker, std::size_t count) {
  speaker.samples.erase(speaker.samples.begin(), speaker.samples.begin() + static_cast<std::ptrdiff_t>(count));
}

// roundf (half away from zero) and a clamp to the i16 range; not-a-number gives 0.
std::int16_t to_pcm(float v) {
  const float x = v * 32768.0f;
  if (std::isnan(x)) return 0;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  int t = static_cast<int>(x);  // truncates; exact, |x| < 2^15
  const float rest = x - static_cast<float>(t);
  // For x = -1.6384, t = -1 and rest = -0.6384, so t becomes -2; a rest of exactly ±0.5 rounds
  // away from zero.
  if (rest >= 0.5f) ++t;
  if (rest <= -0.5f) --t;
  return static_cast<std::int16_t>(std::clamp(t, -32768, 32767));
}

}  // namespace

void design_speaker_lowpass(Biquad& section, float cutoff_hz) {
  // w is the cutoff in radians per sample, and s is sin(w)/(2Q) with Q = 1. At 12000 Hz: w = π/2,
  // c = 0, s = 0.5, a0 = 1.5, so b0 = b2 = 1/3, b1 = 2/3, a1 = 0 and a2 = 1/3.
  const double w = static_cast<double>(cutoff_hz) * 6.283185307179586 / 48000.0;
  const double s = std::sin(w) * 0.5;
  const double c = std::cos(w);
  const double a0 = 1.0 + s;
  const double b0 = ((1.0 - c) * 0.5) / a0;
  const double b1 = (1.0 - c) / a0;
  const double a1 = (c * -2.0) / a0;
  const double a2 = (1.0 - s) / a0;
  section.set_coefficients(static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b0),
                           static_cast<float>(a1), static_cast<float>(a2));
}

namespace {

// What the first half of a render hands to the second.
struct VoicePass {
  Bus bus{};
  float hiss_level = 0.0f;
  bool heard = false;
};

// The voices: every speaker's block into the bus, and the tails that fall due
// requested as cues (seeds given now, samples made later).
VoicePass render_voices(ReceiveMixer& mixer) {
  VoicePass pass;
  Bus& bus = pass.bus;
  const float threshold = squelch_threshold(mixer.squelch);
  float& hiss_level = pass.hiss_level;
  bool& heard = pass.heard;
  std::vector<DueTail> tails;
  // One buffer is reused for every speaker; each span covers only the count copied for that
  // speaker.
  std::array<std::int16_t, kBlockFrames> block_storage;

  for (auto& [room, speakers] : mixer.rooms) {
    const bool heard_room = mixer.enabled && mixer.monitors(room);
    for (auto& [identity, speaker] : speakers) {
      bound_backlog(speaker.backlog, speaker.samples);
      const std::size_t count = std::min(speaker.samples.size(), kBlockFrames);
      std::copy_n(speaker.samples.begin(), count, block_storage.begin());
      const std::span<const std::int16_t> block(block_storage.data(), count);
      std::optional<ChannelColour> colour;
      if (heard_room && speaker.frequency) {
        if (const auto position = offset_position(mixer.own_frequency, *speaker.frequency)) {
          const ChannelColour at = colour_at(*position);
          // A speaker is coloured only when its room is monitored, it has a frequency, the offset
          // model places it, and its signal opens the squelch.
          if (opens_squelch(at.signal, threshold)) colour = at;
        }
      }
      const bool voice_active = mixer.voice_active(speaker);

      const float m = block.empty() ? 0.0f : 4.0f * rms_level(block);
      // The meter rises by at most 0.5 and falls by at most 0.08 per block. From 0.6 with a silent
      // block, m - level = -0.6 is capped to -0.08, giving 0.52.
      speaker.level =
          std::min(1.0f, std::max(0.0f, speaker.level + std::min(0.5f, std::max(-0.08f, m - speaker.level))));

      if (colour) {
        render_speaker_voice(speaker, *colour, block, bus);
        drop_front(speaker, count);
        if (voice_active) {
          hiss_level = std::max(hiss_level, colour->noise);
          heard = true;
        }
        speaker.audible = voice_active;
        // A tail falls due once less than a block remains queued and the render clock is at least
        // kLateVoiceQuietMs past the last late voice.
        if (speaker.samples.size() < kBlockFrames && speaker.tail_pending &&
            mixer.render_clock - speaker.late_voice_at >= kLateVoiceQuietMs) {
          speaker.tail_pending = false;
          tails.push_back(DueTail{colour->noise, speaker.roger});
        }
      } else {
        // Samples are dropped here too, so an unheard speaker's queue still moves on one block per
        // render. Its pending tail is lost, not deferred.
        drop_front(speaker, count);
        speaker.audible = false;
        speaker.tail_pending = false;
      }
    }
  }

  // Tails are requested only after every speaker is rendered. For each tail, the roger beep is
  // requested before its squelch tail.
  for (const DueTail& tail : tails) {
    if (tail.roger) mixer.request_cue(Cue{CueId::RogerBeep});
    mixer.request_cue(Cue{CueId::SquelchTail, false, tail.noise});
  }
  return pass;
}

// The hiss, the cue ring and the output; the block's cues are in the ring by now.
void finish_block(ReceiveMixer& mixer, VoicePass& pass, std::span<std::int16_t, kRenderBlockSamples> out) {
  Bus& bus = pass.bus;
  const float hiss_level = pass.hiss_level;
  const bool heard = pass.heard;
  float target = hiss_level;
  // With nothing heard, squelch at 0 and the mixer enabled, the band hiss is held at least at the
  // open-squelch level.
  if (!heard && mixer.squelch == 0 && mixer.enabled) target = std::max(hiss_level, kOpenSquelchHiss);
  Xorshift64 hiss_noise{mixer.hiss_noise_state};
  Biquad bandpass = mixer.hiss_bandpass;
  Biquad lowpass = mixer.hiss_lowpass;
  float envelope = mixer.hiss_envelope;
  const float volume = mixer.volume;
  for (std::size_t j = 0; j < kBlockFrames; ++j) {
    const float d = target - envelope;
    const float k = d > 0.0f ? kHissRise : kHissFall;
    envelope = ((d * k) * 4.0f) + envelope;
    const float n = hiss_noise.signed_unit();
    const float bp = bandpass.process(n);
    const float lp = lowpass.process(n);
    float h = (bp * 1.4f) + (lp * 0.3f);
    // The extra noise draws happen only above 0.2, so the hiss noise sequence depends on the
    // envelope. The crackle chance grows with the square of the envelope: 0.002 per sample at full
    // level.
    if (envelope > 0.2f) {
      const float u = hiss_noise.unit();
      if (u < (envelope * envelope) * 0.002f) {
        const float p = hiss_noise.signed_unit();
        h = h + p * 2.5f;
      }
    }
    // volume scales both voices and hiss. Cues are added afterwards with cue_volume alone.
    bus[j] = (((h * 0.16f) * envelope) + bus[j]) * volume;
  }
  mixer.hiss_noise_state = hiss_noise.state;
  mixer.hiss_bandpass = bandpass;
  mixer.hiss_lowpass = lowpass;
  mixer.hiss_envelope = envelope;

  // At most one block of the cue ring is used; the rest waits for later blocks.
  for (std::size_t j = 0; j < kBlockFrames && !mixer.cue_ring.empty(); ++j) {
    bus[j] = (mixer.cue_ring.front() * mixer.cue_volume) + bus[j];
    mixer.cue_ring.pop_front();
  }

  for (std::size_t j = 0; j < kBlockFrames; ++j) {
    const std::int16_t s = to_pcm(bus[j]);
    out[2 * j] = s;
    out[2 * j + 1] = s;
  }
  // The render clock counts milliseconds, one block at a time.
  mixer.render_clock += 10.0;
}

}  // namespace

void render_mix(ReceiveMixer& mixer, std::span<std::int16_t, kRenderBlockSamples> out) {
  VoicePass pass = render_voices(mixer);
  // Between the two halves, settle_cues acts on the tails that render_voices has just requested.
  mixer.settle_cues();
  finish_block(mixer, pass, out);
}

namespace {

void send_mono_copy(std::span<const std::int16_t, kRenderBlockSamples> out, FarEndQueue& far_end) {
  AudioBlock mono(kBlockFrames);
  for (std::size_t j = 0; j < kBlockFrames; ++j) {
    // Both channels hold the same sample, so the average equals it. The int sum keeps the addition
    // from overflowing i16.
    mono[j] = static_cast<std::int16_t>((static_cast<int>(out[2 * j]) + static_cast<int>(out[2 * j + 1])) / 2);
  }
  far_end.try_send(std::move(mono));
}

}  // namespace

void render_block(ReceiveMixer& mixer, std::span<std::int16_t, kRenderBlockSamples> out, FarEndQueue& far_end) {
  render_mix(mixer, out);
  send_mono_copy(out, far_end);
}

void render_block(SharedMixer& shared, std::span<std::int16_t, kRenderBlockSamples> out, FarEndQueue& far_end) {
  // Cues, the tails of this block among them, are synthesized between the two halves
  // with the lock left; they still start in this block.
  std::vector<CueRequest> requests;
  VoicePass pass = shared.with_lock([&](ReceiveMixer& mixer) {
    VoicePass voices = render_voices(mixer);
    // Swapping with the empty local leaves the mixer's request list empty and takes this block's
    // tails along with earlier requests.
    requests.swap(mixer.cue_requests);
    return voices;
  });
  const SynthesizedCues cues = synthesize(requests);
  // The mixer may change between the two locks. The bus in pass already holds this block's voices.
  shared.with_lock([&](ReceiveMixer& mixer) {
    add_cues(mixer, cues);
    finish_block(mixer, pass, out);
  });
  send_mono_copy(out, far_end);
}

BlockRenderer mixer_renderer(std::shared_ptr<SharedMixer> mixer, std::shared_ptr<FarEndQueue> far_end) {
  // The lambda owns both shared pointers, so the mixer and the far-end queue live as long as the
  // renderer.
  return [mixer = std::move(mixer), far_end = std::move(far_end)](RenderBlock block) {
    render_block(*mixer, block, *far_end);
  };
}

}  // namespace mv::voice
