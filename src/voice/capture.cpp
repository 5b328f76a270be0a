#include "voice/capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/livekit/apm.h"
#include "platform/livekit/audio_source.h"
#include "platform/livekit/resampler.h"
#include "platform/named_thread.h"
#include "voice/dsp.h"
#include "voice/hub_shared.h"
#include "voice/radio_fx.h"

namespace mv::voice {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr int kStreamDelayMs = 80;
constexpr double kVoxHoldMs = 600.0;
constexpr auto kCaptureWait = std::chrono::milliseconds(20);

// Hands the block to the source and waits for it to be taken, at most 20 ms; a late
// or failed capture is abandoned.
void capture_into(livekit::AudioSource& source, std::span<const std::int16_t> block,
                  const std::shared_ptr<Diagnostics>& diagnostics) {
  struct Completion {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  auto completion = std::make_shared<Completion>();
  source.capture_frame(block, kRate, 1, [completion, diagnostics](std::optional<std::string> error) {
    if (error) diagnostics->count(Failure::AudioCapture);
    {
      std::lock_guard lock(completion->mutex);
      completion->done = true;
    }
    completion->done_cv.notify_all();
  });
  std::unique_lock lock(completion->mutex);
  if (!completion->done_cv.wait_for(lock, kCaptureWait, [&] { return completion->done; }))
    diagnostics->count(Failure::AudioCapture);
}

std::unique_ptr<Cleaner> build_cleaner(HubShared& shared) {
  bool noise, echo, gain;
  {
    MutexLock lock(shared.devices_mutex);
    noise = shared.devices.noise_suppression;
    echo = shared.devices.echo_cancellation;
    gain = shared.devices.gain_control;
  }
  return std::make_unique<Cleaner>(noise, echo, gain, shared.diagnostics.get());
}

// Whether VOX holds the gate open: then a time without blocks must be watched.
bool vox_holds_gate(HubShared& shared) {
  if (!shared.vox_open.load()) return false;
  MutexLock lock(shared.vox_mutex);
  return shared.vox.enabled;
}

}  // namespace

InputConformer::InputConformer(std::uint32_t sample_rate, std::uint32_t channels, Diagnostics* diagnostics)
    : sample_rate_(sample_rate), channels_(channels), diagnostics_(diagnostics) {
  auto resampler = livekit::Resampler::create();
  if (resampler) {
    resampler_ = std::move(*resampler);
  } else if (diagnostics_) {
    diagnostics_->note(Failure::AudioProcessing, "creating the microphone resampler", resampler.error());
  }
}

InputConformer::~InputConformer() = default;
InputConformer::InputConformer(InputConformer&&) noexcept = default;

void InputConformer::push(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out) {
  const std::size_t piece = piece_samples();
  if (piece == 0) return;  // no rate or no channels: nothing can be conformed
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  const bool unchanged = sample_rate_ == kRate && channels_ == 1;
  while (pending_.size() - consumed_ >= piece) {
    const std::span<const std::int16_t> first(pending_.data() + consumed_, piece);
    consumed_ += piece;
    if (unchanged) {
      out.insert(out.end(), first.begin(), first.end());
    } else if (resampler_) {
      auto converted = resampler_->remix_and_resample(first, sample_rate_ / 100, channels_, sample_rate_, 1, kRate);
      if (converted) {
        out.insert(out.end(), converted->begin(), converted->end());
      } else if (diagnostics_) {
        diagnostics_->count(Failure::AudioProcessing);
      }
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  consumed_ = 0;
}

Cleaner::Cleaner(bool noise_suppression, bool echo_cancellation, bool gain_control, Diagnostics* diagnostics)
    : noise_suppression_(noise_suppression),
      echo_cancellation_(echo_cancellation),
      gain_control_(gain_control),
      diagnostics_(diagnostics) {
  forward_pending_.reserve(kBlockFrames);
  reverse_pending_.reserve(kBlockFrames);
  auto apm = livekit::Apm::create(echo_cancellation, gain_control, true, noise_suppression);
  if (!apm) {
    if (diagnostics_) diagnostics_->note(Failure::AudioProcessing, "creating the audio processing module", apm.error());
    return;
  }
  apm_ = std::move(*apm);
  absorb("setting the stream delay", apm_->set_stream_delay_ms(kStreamDelayMs));
}

void Cleaner::absorb(std::string_view what, const std::expected<void, std::string>& result) {
  if (!result && diagnostics_) diagnostics_->note(Failure::AudioProcessing, what, result.error());
}

Cleaner::~Cleaner() = default;

void Cleaner::process(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out) {
  forward_pending_.insert(forward_pending_.end(), samples.begin(), samples.end());
  const std::size_t n = forward_pending_.size() / kBlockFrames * kBlockFrames;
  if (n == 0) return;
  const std::size_t start = out.size();
  out.insert(out.end(), forward_pending_.begin(), forward_pending_.begin() + static_cast<std::ptrdiff_t>(n));
  forward_pending_.erase(forward_pending_.begin(), forward_pending_.begin() + static_cast<std::ptrdiff_t>(n));
  if (!apm_) return;
  for (std::size_t at = start; at < start + n; at += kBlockFrames)
    absorb("cleaning a block", apm_->process_stream(std::span<std::int16_t>(out.data() + at, kBlockFrames), kRate, 1));
}

void Cleaner::process_reverse(std::span<const std::int16_t> samples) {
  reverse_pending_.insert(reverse_pending_.end(), samples.begin(), samples.end());
  const std::size_t n = reverse_pending_.size() / kBlockFrames * kBlockFrames;
  if (n == 0) return;
  if (apm_)
    for (std::size_t at = 0; at < n; at += kBlockFrames)
      absorb("feeding the echo reference",
             apm_->process_reverse_stream(std::span<std::int16_t>(reverse_pending_.data() + at, kBlockFrames), kRate,
                                          1));
  reverse_pending_.erase(reverse_pending_.begin(), reverse_pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

bool vox_gate_step(double& hold_until, float level, float threshold, double now) {
  if (level >= threshold) hold_until = now + kVoxHoldMs;
  return hold_until > now;
}

void voice_in_thread(CaptureReceiver receiver, std::shared_ptr<HubShared> shared, std::uint32_t sample_rate,
                     std::uint32_t channels) {
  InputConformer conformer(sample_rate, channels, shared->diagnostics.get());
  RadioFx fx;
  std::unique_ptr<Cleaner> cleaner;
  std::uint64_t last_generation = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::int16_t> conformed;
  std::vector<std::int16_t> cleaned;

  // Blocks played before this thread started never reach a cleaner.
  shared->far_end->clear();

  // A microphone that stops delivering (a suspended source, a frozen sound server) sends
  // no silence to close the VOX gate: once no block has come for the hang time, counted
  // from the last block or from the start, the gate closes as on silence. What has come
  // meanwhile is read first: a thread that was held up (a busy machine) is late, not
  // deaf, and the blocks waiting for it decide.
  double last_block_ms = shared->elapsed_ms();
  for (;;) {
    std::optional<CaptureChunk> chunk;
    if (vox_holds_gate(*shared)) {
      const double silent_ms = shared->elapsed_ms() - last_block_ms;
      const std::chrono::duration<double, std::milli> rest(std::max(0.0, kVoxHoldMs - silent_ms));
      chunk = receiver.receive_until(HubClock::now() + std::chrono::ceil<HubClock::duration>(rest));
      if (chunk && chunk->empty()) {
        // Nothing came: silent for the hang time, or look again.
        if (silent_ms >= kVoxHoldMs && shared->vox_open.exchange(false)) shared->update_transmit();
        continue;
      }
    } else {
      chunk = receiver.receive();
    }
    if (!chunk) break;
    if (const std::uint64_t dropped = receiver.take_dropped()) shared->diagnostics->count(Failure::CaptureOverflow, dropped);
    const std::uint64_t generation = shared->config_generation.load();
    if (!cleaner || generation != last_generation) {
      cleaner.reset();
      cleaner = build_cleaner(*shared);
      last_generation = generation;
    }

    while (auto block = shared->far_end->try_receive())
      if (cleaner->echo_cancellation()) cleaner->process_reverse(*block);

    conformed.clear();
    conformer.push(*chunk, conformed);
    cleaned.clear();
    cleaner->process(conformed, cleaned);

    for (std::size_t at = 0; at + kBlockFrames <= cleaned.size(); at += kBlockFrames) {
      const std::span<std::int16_t> block(cleaned.data() + at, kBlockFrames);
      const float level = rms_level(block);
      {
        MutexLock lock(shared->level_mutex);
        shared->mic_level = level;
      }

      const double now = shared->elapsed_ms();
      last_block_ms = now;
      std::optional<bool> gate;  // open or closed; none while VOX is off
      {
        MutexLock lock(shared->vox_mutex);
        if (shared->vox.enabled) gate = vox_gate_step(shared->vox_hold_until, level, shared->vox.threshold, now);
      }
      if (gate && shared->vox_open.exchange(*gate) != *gate) shared->update_transmit();

      fx.process(block.data(), block.size());

      std::vector<std::shared_ptr<livekit::AudioSource>> sources;
      {
        MutexLock lock(shared->registry_mutex);
        for (const auto& [name, entry] : shared->registry)
          if (entry.keyed && entry.keyed->load() && entry.source) sources.push_back(entry.source);
      }
      for (const auto& source : sources) capture_into(*source, block, shared->diagnostics);
    }
  }
}

std::expected<OpenedMicrophone, std::string> open_microphone(const AudioBackend& audio,
                                                            const std::optional<std::string>& name) {
  auto [sender, receiver] = capture_channel();
  auto opened = audio.open_capture(name, std::move(sender));
  if (!opened) return std::unexpected(opened.error());
  return OpenedMicrophone{std::move(*opened), std::move(receiver)};
}

void start_voice_in(const std::shared_ptr<HubShared>& shared, CaptureReceiver receiver, std::uint32_t sample_rate,
                    std::uint32_t channels, std::shared_ptr<std::atomic<bool>> released) {
  // A thread that cannot start drops the receiver with the failed start: the stream's
  // chunks are dropped at the closed channel.
  auto body = [receiver = std::make_shared<CaptureReceiver>(std::move(receiver)), shared, sample_rate, channels,
               released = std::move(released)]() mutable {
    voice_in_thread(std::move(*receiver), shared, sample_rate, channels);
    // The channel closed without the handle being released: the sound server ended the
    // stream. No more blocks come, so the VOX gate closes as silence would close it.
    if (!released->load() && shared->vox_open.exchange(false)) shared->update_transmit();
  };
  auto started = platform::spawn_named_thread("mv-voice-in", std::move(body));
  if (!started) shared->diagnostics->note(Failure::ThreadStart, "mv-voice-in", started.error());
}

}  // namespace mv::voice
