#pragma once

// Synthetic microphone and speaker for machines without sound hardware: a
// speech-like test signal into the capture channel, and a 10 ms pull of the receive
// mix that is thrown away. Both keep a fixed 10 ms schedule against their start.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "voice/audio_backend.h"
#include "voice/capture_channel.h"
#include "voice/dsp.h"
#include "voice/render_block.h"

namespace mv::voice {

// The synthetic microphone's signal: voiced bursts of a five-harmonic buzz between
// silences, from a fixed seed. One call gives the next 480 samples of 48000 Hz mono.
class FakeVoice {
 public:
  std::vector<std::int16_t> next_block();

  // State, visible for tests.
  Xorshift64 random{0x2545F4914F6CDD1D};
  bool voiced = false;
  std::uint64_t remaining = 0;
  float pitch = 0.0f;
  float amplitude = 0.0f;
  float phase = 0.0f;

 private:
  float draw();
  void begin_segment();
};

// The back end on the synthetic devices: "mv-voice-fake-in" for a microphone,
// "mv-voice-fake-out" for a speaker, whatever device name is asked for.
std::shared_ptr<const AudioBackend> synthetic_device_backend();

// Body of "mv-voice-fake-in".
void fake_in_thread(CaptureSender sender, std::shared_ptr<std::atomic<bool>> stop);
// Body of "mv-voice-fake-out".
void fake_out_thread(BlockRenderer render, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace mv::voice
