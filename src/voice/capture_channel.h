#pragma once

// The capture channel: microphone samples from the input stream's callback (or the
// synthetic microphone) to "mv-voice-in", through a preallocated lock-free ring. The
// writer never waits, locks or allocates: what does not fit is dropped and counted.
// One writer at a time (copies of the sender share the channel; the last one gone
// closes it) and one reader.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <utility>
#include <vector>

#include "voice/spsc_ring.h"

namespace mv::voice {

// Interleaved i16 samples in the device's channel order and rate: what one receive
// finds waiting, one device buffer or more.
using CaptureChunk = std::vector<std::int16_t>;

// Two seconds of 48000 Hz stereo: far more than the capture thread ever lags.
inline constexpr std::size_t kCaptureRingSamples = 192000;

namespace detail {
struct CaptureState {
  explicit CaptureState(std::size_t capacity) : ring(capacity) {}

  // Wakes the reader; posts at most once per wait so the count stays at 0 or 1.
  void signal() {
    if (!signalled.exchange(true)) ready.release();
  }

  SpscRing<std::int16_t> ring;
  std::counting_semaphore<> ready{0};
  std::atomic<bool> signalled{false};
  std::atomic<int> senders{0};
  std::atomic<bool> receiver_alive{true};
  std::atomic<std::uint64_t> dropped{0};
};
}  // namespace detail

class CaptureSender {
 public:
  CaptureSender() = default;
  explicit CaptureSender(std::shared_ptr<detail::CaptureState> state) : state_(std::move(state)) {
    if (state_) state_->senders.fetch_add(1);
  }
  CaptureSender(const CaptureSender& other) : CaptureSender(other.state_) {}
  CaptureSender(CaptureSender&& other) noexcept : state_(std::move(other.state_)) {}
  CaptureSender& operator=(CaptureSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~CaptureSender() { release(); }

  // Appends the samples without waiting; false (and nothing kept) once the reader is
  // gone. Safe on an audio device thread.
  bool send(std::span<const std::int16_t> samples) const {
    if (!state_ || !state_->receiver_alive.load(std::memory_order_acquire)) return false;
    const std::size_t written = state_->ring.write(samples);
    if (written < samples.size()) state_->dropped.fetch_add(samples.size() - written, std::memory_order_relaxed);
    state_->signal();
    return true;
  }

  // Lets go of the channel before this sender is destroyed.
  void release() {
    if (!state_) return;
    if (state_->senders.fetch_sub(1) == 1) state_->signal();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::CaptureState> state_;
};

class CaptureReceiver {
 public:
  explicit CaptureReceiver(std::shared_ptr<detail::CaptureState> state) : state_(std::move(state)) {}
  CaptureReceiver(CaptureReceiver&&) noexcept = default;
  CaptureReceiver& operator=(CaptureReceiver&&) = delete;
  CaptureReceiver(const CaptureReceiver&) = delete;
  CaptureReceiver& operator=(const CaptureReceiver&) = delete;
  ~CaptureReceiver() {
    if (state_) state_->receiver_alive.store(false, std::memory_order_release);
  }

  // Waits for samples and returns every one waiting; none once the ring is empty and
  // every sender gone.
  std::optional<CaptureChunk> receive() { return receive_until(std::nullopt); }

  // As receive, but gives up at `deadline` (steady clock): an empty chunk then.
  std::optional<CaptureChunk> receive_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      const bool closed = state_->senders.load() == 0;
      if (const std::size_t waiting = state_->ring.size(); waiting > 0) {
        CaptureChunk chunk(waiting);
        chunk.resize(state_->ring.read(chunk));
        return chunk;
      }
      if (closed) return std::nullopt;
      if (!deadline) {
        state_->ready.acquire();
      } else if (!state_->ready.try_acquire_until(*deadline)) {
        return CaptureChunk();
      }
      state_->signalled.store(false);
    }
  }

  // Samples dropped at the full ring since the last call.
  std::uint64_t take_dropped() { return state_->dropped.exchange(0, std::memory_order_relaxed); }

 private:
  std::shared_ptr<detail::CaptureState> state_;
};

inline std::pair<CaptureSender, CaptureReceiver> capture_channel(std::size_t capacity = kCaptureRingSamples) {
  auto state = std::make_shared<detail::CaptureState>(capacity);
  return {CaptureSender(state), CaptureReceiver(state)};
}

}  // namespace mv::voice
