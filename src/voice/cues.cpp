/*
 * Builds each radio cue sample by sample at 48000 Hz from a few generators (noise clicks over a
 * decaying sine, sine and square tones, silence, two chirps, a crackle and a filtered noise
 * burst), each appending to one output vector. synth_cue seeds one Xorshift64 per call and runs
 * the generators in a fixed order for the cue. Each noise draw therefore lands in the same place
 * every time. Filters are made fresh in each generator, so no filter state carries from one piece
 * to the next.
 */
#include "voice/cues.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace mv::voice {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kTwoPi = 6.2831855f;

float sample_time(std::size_t k) { return static_cast<float>(k) / kRate; }

// A short filtered-noise tick with a decaying sine under it.
void click(std::vector<float>& out, Xorshift64& noise, float w, std::size_t n, float ta, float tb, float gain) {
  // A fresh filter per click, so every click starts from zero filter state.
  Biquad highpass;  // RBJ high-pass 1200 Hz, Q 1.
  highpass.set_coefficients(0.92174762f, -1.8434952f, 0.92174762f, -1.8320767f, 0.85491377f);
  for (std::size_t k = 0; k < n; ++k) {
    const float t = sample_time(k);
    // w is in radians per second because t is in seconds; ta and tb are decay time constants in
    // seconds, ta for the whole click and tb for the sine alone.
    const float s = std::sin(t * w);
    const float e1 = std::exp(t / -ta);
    const float e2 = std::exp(t / -tb);
    const float y = highpass.process(noise.signed_unit());
    // One noise draw per sample, so a click of n samples advances the generator n times.
    out.push_back(((((s * e2) * 0.5f) + (y * 0.8f)) * e1) * gain);
  }
}

// A sine with a share of square wave, faded in and out over 192 samples.
void tone(std::vector<float>& out, float inc, std::size_t n, float sine_share, float square_share, float gain) {
  float p = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    p = p + inc;
    // p counts cycles, inc is cycles per sample, and trunc keeps p in [0, 1) so the phase keeps
    // its precision over long tones.
    p = p - std::trunc(p);
    const float s = std::sin(p * kTwoPi);
    const float square = std::signbit(s) ? -1.0f : 1.0f;
    const float w = ((square * square_share) * 0.6f) + (s * sine_share);
    // For n = 3360 the gain is 0 at k = 0, 0.5 at k = 96, and 1 from k = 192 to k = 3167.
    const float env = std::min(static_cast<float>(std::min(k, n - 1 - k)) / 192.0f, 1.0f);
    out.push_back(env * (w * gain));
  }
}

void silence(std::vector<float>& out, std::size_t n) { out.insert(out.end(), n, 0.0f); }

void rising_chirp(std::vector<float>& out) {
  float p = 0.0f;
  for (std::size_t k = 0; k < 7680; ++k) {
    const float g = static_cast<float>(k) / 7680.0f;
    // Frequency rises on a square law from 350 Hz toward 1650 Hz; the phase advances f / 48000
    // cycles per sample.
    const float f = ((g * 1300.0f) * g) + 350.0f;
    p = p + f / kRate;
    p = p - std::trunc(p);
    const float s = std::sin(p * kTwoPi) * 0.2f;
    // Fades in over the first 384 samples and out over the last 384.
    out.push_back((std::min((1.0f - g) * 20.0f, 1.0f) * std::min(g * 20.0f, 1.0f)) * s);
  }
}

void falling_chirp(std::vector<float>& out) {
  float p = 0.0f;
  for (std::size_t k = 0; k < 6720; ++k) {
    const float e = static_cast<float>(k) / 6720.0f;
    const float f = (e * -1150.0f) + 1500.0f;
    p = p + f / kRate;
    p = p - std::trunc(p);
    const float s = std::sin(p * kTwoPi) * 0.18f;
    // Fades in over the first 336 samples and out over the last 672.
    out.push_back((std::min((1.0f - e) * 10.0f, 1.0f) * std::min(e * 20.0f, 1.0f)) * s);
  }
}

void crackle(std::vector<float>& out, Xorshift64& noise) {
  for (std::size_t k = 0; k < 1920; ++k) {
    const float u = noise.unit();
    float pop = 0.0f;
    // A pop costs an extra draw, so a sample takes two or three draws depending on which ones
    // fired.
    if (u > 0.985f) pop = noise.signed_unit() * 0.9f;
    const float fade = static_cast<float>(k) / -1920.0f + 1.0f;
    const float n = noise.signed_unit();
    out.push_back((((n * 0.12f) + pop) * fade) * 0.5f);
  }
}

}  // namespace

Xorshift64 cue_noise(std::uint64_t seed) {
  // 0xD1B5 is odd and the product's low bit is cleared first, so the state's low bit is always 1
  // and the state is never zero.
  return Xorshift64{((seed * 0x9E3779B97F4A7C15ull) & ~std::uint64_t{1}) ^ 0xD1B5ull};
}

void noise_burst(std::vector<float>& samples, Xorshift64& noise, float duration, float amplitude, float attack,
                 float decay) {
  // Truncated to whole samples: 0.05 s gives 2400 and 0.2 s gives 9600.
  const auto n = static_cast<std::size_t>(duration * kRate);
  // Keeps the ramp division finite when attack is 0.
  const float ramp_length = std::max(0.0001f, attack);
  Biquad bandpass;  // RBJ band-pass, constant 0 dB peak, 1650 Hz, Q 0.8.
  bandpass.set_coefficients(0.11812163f, 0.0f, -0.11812163f, -1.7227774f, 0.76375675f);
  Biquad lowpass;  // RBJ low-pass 5200 Hz, Q 1.
  lowpass.set_coefficients(0.084757276f, 0.16951455f, 0.084757276f, -1.1822766f, 0.5213057f);
  samples.reserve(samples.size() + n);
  for (std::size_t k = 0; k < n; ++k) {
    const float t = sample_time(k);
    const float e = std::exp(-std::max(t - attack, 0.0f) / decay);
    const float x = noise.signed_unit();
    const float b = bandpass.process(x);
    const float q = lowpass.process(x);
    const float ramp = std::min(t / ramp_length, 1.0f);
    // n - k is at least 1, so the last sample is scaled by 1/192 rather than cut off at full
    // level.
    const float fade = std::min(static_cast<float>(n - k) / 192.0f, 1.0f);
    samples.push_back(((((b * 1.6f) + (q * 0.35f)) * (ramp * e)) * amplitude) * fade);
  }
}

std::vector<float> synth_cue(const Cue& cue, std::uint64_t seed) {
  Xorshift64 noise = cue_noise(seed);
  std::vector<float> out;
  switch (cue.id) {
    case CueId::DialTick:
      // A big step gives a longer, louder click at a lower w: 422 samples at gain 0.32 against 230
      // samples at 0.2.
      if (cue.big_step) {
        click(out, noise, 10681.415f, 422, 0.0011f, 0.00165f, 0.32f);
      } else {
        click(out, noise, 20106.193f, 230, 0.0006f, 0.0009f, 0.2f);
      }
      break;
    case CueId::TransmitStart:
      // 1228 = 345 + 576 + 307, the exact length of both clicks and the gap between them.
      out.reserve(1228);
      click(out, noise, 15079.6455f, 345, 0.0009f, 0.00135f, 0.35f);
      silence(out, 576);
      click(out, noise, 11309.733f, 307, 0.0008f, 0.0012f, 0.25f);
      break;
    case CueId::TransmitEnd:
      click(out, noise, 12566.371f, 345, 0.0009f, 0.00135f, 0.28f);
      break;
    case CueId::SquelchOpen:
      // The noise value 0 gives amplitude 0.12, and 1 gives 0.37.
      noise_burst(out, noise, 0.05f, (cue.noise * 0.25f) + 0.12f, 0.002f, 0.018f);
      break;
    case CueId::SquelchTail:
      noise_burst(out, noise, 0.2f, (cue.noise * 0.25f) + 0.3f, 0.003f, 0.07f);
      break;
    case CueId::RogerBeep:
      out.reserve(6720);
      tone(out, 0.026041666f, 3360, 0.7f, 0.3f, 0.22f);
      tone(out, 0.034375f, 3360, 0.7f, 0.3f, 0.22f);
      break;
    case CueId::PowerOn:
      // 31488 = 768 + 1440 + 7680 + 21600, the last being the 0.45 s burst.
      out.reserve(31488);
      click(out, noise, 5654.8667f, 768, 0.002f, 0.003f, 0.5f);
      silence(out, 1440);
      rising_chirp(out);
      noise_burst(out, noise, 0.45f, 0.18f, 0.01f, 0.14f);
      break;
    case CueId::PowerOff:
      out.reserve(7488);
      falling_chirp(out);
      click(out, noise, 4398.23f, 768, 0.002f, 0.003f, 0.45f);
      break;
    case CueId::SuccessBeep:
      out.reserve(4800);
      tone(out, 0.0375f, 1680, 0.9f, 0.100000024f, 0.16f);
      silence(out, 1440);
      tone(out, 0.0375f, 1680, 0.9f, 0.100000024f, 0.16f);
      break;
    case CueId::ErrorBeep:
      out.reserve(21600);
      // 3 × (4320 + 2880) = 21600 samples; the cue ends on a gap of silence.
      for (int i = 0; i < 3; ++i) {
        tone(out, 0.009166666f, 4320, 0.3f, 0.7f, 0.16f);
        silence(out, 2880);
      }
      break;
    case CueId::ButtonClick:
      tone(out, 0.04375f, 1200, 0.9f, 0.100000024f, 0.12f);
      break;
    case CueId::ActivityCrackle:
      crackle(out, noise);
      break;
  }
  // An id outside the cases returns an empty vector.
  return out;
}

}  // namespace mv::voice
