/*
 * Stands in for the sound devices with threads that run on a clock. The capture side sends
 * FakeVoice blocks, which alternate silent and voiced segments of random length. The playback side
 * calls the renderer on one reused buffer. Each thread paces itself by absolute 10 ms deadlines
 * and stops on the stop flag it shares with the returned handle.
 */
#include "voice/fake_devices.h"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/named_thread.h"

namespace mv::voice {
namespace {

constexpr float kRate = 48000.0f;
constexpr auto kPeriod = std::chrono::milliseconds(10);

// (f32)(2π·k) for the five harmonics.
constexpr std::array<float, 5> kHarmonic = {
    static_cast<float>(6.283185307179586), static_cast<float>(12.566370614359172),
    static_cast<float>(18.84955592153876), static_cast<float>(25.132741228718345),
    static_cast<float>(31.41592653589793)};

// Cut toward zero; negative gives 0, beyond the range the largest value.
std::uint64_t to_count(float v) {
  // The negated test sends NaN to 0 as well.
  if (!(v > 0.0f)) return 0;
  // 2^64 as a float; at or above it the value saturates instead of being cast.
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

class SyntheticDevices final : public AudioBackend {
 public:
  std::expected<std::unique_ptr<CaptureHandle>, std::string> open_capture(const std::optional<std::string>&,
                                                                          CaptureSender sender) const override {
    auto handle = std::make_unique<CaptureHandle>();
    // No stream is opened; the thread holds the sender and the handle's stop flag.
    if (auto started = platform::spawn_named_thread("mv-voice-fake-in",
                                                    [sender = std::move(sender), stop = handle->stop]() mutable {
                                                      fake_in_thread(std::move(sender), std::move(stop));
                                                    });
        !started)
      return std::unexpected(started.error());
    return handle;
  }

  std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback(const std::optional<std::string>&,
                                                                            BlockRenderer render) const override {
    auto handle = std::make_unique<PlaybackHandle>();
    if (auto started = platform::spawn_named_thread("mv-voice-fake-out",
                                                    [render = std::move(render), stop = handle->stop]() mutable {
                                                      fake_out_thread(std::move(render), std::move(stop));
                                                    });
        !started)
      return std::unexpected(started.error());
    return handle;
  }

  // Every name opens the one synthetic device, which has none.
  std::optional<std::string> named_device_id(const std::string&, bool) const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<const AudioBackend> synthetic_device_backend() { return std::make_shared<const SyntheticDevices>(); }

// Uniform in [0, 1) from the top 53 bits of the next state.
float FakeVoice::draw() {
  return static_cast<float>(random.next() >> 11) * 0x1p-53f;
}

void FakeVoice::begin_segment() {
  const bool next_voiced = !voiced;
  float base = 0.1f, range = 0.8f;
  if (next_voiced) {
    // A voiced segment gets a pitch of 110 to 270 Hz and lasts 0.15 to 0.75 s; a silent one lasts
    // 0.1 to 0.9 s.
    pitch = draw() * 160.0f + 110.0f;
    base = 0.15f;
    range = 0.6f;
  }
  // The amplitude is drawn for silent segments too, so the draw order stays fixed: pitch (voiced
  // only), then amplitude, then length.
  amplitude = draw() * 0.12f + 0.08f;
  // For example, a voiced draw of 0.5 gives (0.3 + 0.15) × 48000 = 21600 samples.
  remaining = to_count((draw() * range + base) * kRate);
  voiced = next_voiced;
}

std::vector<std::int16_t> FakeVoice::next_block() {
  std::vector<std::int16_t> block(kBlockFrames);
  for (auto& sample : block) {
    if (remaining == 0) begin_segment();
    if (voiced) {
      phase = phase + pitch / kRate;
      phase = phase - std::trunc(phase);
      float sum = 0.0f;
      for (std::size_t k = 0; k < kHarmonic.size(); ++k)
        sum += std::sin(kHarmonic[k] * phase) / static_cast<float>(k + 1);
      // Clamped to the int16 range, then the cast cuts toward zero.
      const float v = std::fmin(32767.0f, std::fmax(-32768.0f, sum * amplitude * 32767.0f));
      sample = static_cast<std::int16_t>(v);
    } else {
      sample = 0;
    }
    if (remaining > 0) --remaining;
  }
  return block;
}

void fake_in_thread(CaptureSender sender, std::shared_ptr<std::atomic<bool>> stop) {
  const auto start = std::chrono::steady_clock::now();
  if (stop->load()) return;
  FakeVoice voice;
  for (std::uint64_t c = 0;; ++c) {
    // A refused send ends the thread.
    if (!sender.send(voice.next_block())) return;
    // Deadlines are counted from start, so a slow send does not make the period drift.
    std::this_thread::sleep_until(start + kPeriod * (c + 1));
    if (stop->load()) return;
  }
}

void fake_out_thread(BlockRenderer render, std::shared_ptr<std::atomic<bool>> stop) {
  const auto start = std::chrono::steady_clock::now();
  if (stop->load()) return;
  // One buffer is used for every block and is not cleared between calls here.
  std::array<std::int16_t, kRenderBlockSamples> buffer{};
  for (std::uint64_t n = 0;; ++n) {
    render(RenderBlock(buffer));
    std::this_thread::sleep_until(start + kPeriod * (n + 1));
    if (stop->load()) return;
  }
}

}  // namespace mv::voice
