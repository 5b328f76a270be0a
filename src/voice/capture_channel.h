#pragma once

// The capture channel: an unbounded multi-producer queue of microphone chunks from
// the input stream's callback (or the synthetic microphone) to "mv-voice-in". The
// receiver sees the channel closed once every sender is gone; a sender sees it
// closed once the receiver is gone, and its chunks are then dropped.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace mv::voice {

// Interleaved i16 samples of one device buffer, in the device's channel order and rate.
using CaptureChunk = std::vector<std::int16_t>;

namespace detail {
struct CaptureChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<CaptureChunk> chunks;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
} // namespace detail

class CaptureSender {
 public:
  CaptureSender() = default;
  explicit CaptureSender(std::shared_ptr<detail::CaptureChannelState> state) : state_(std::move(state)) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  CaptureSender(const CaptureSender& other) : CaptureSender(other.state_) {}
  CaptureSender(CaptureSender&& other) noexcept : state_(std::move(other.state_)) {}
  CaptureSender& operator=(CaptureSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~CaptureSender() { release(); }

  // Never waits. False (and the chunk dropped) when the receiver is gone.
  bool send(CaptureChunk chunk) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->chunks.push_back(std::move(chunk));
    }
    state_->ready.notify_one();
    return true;
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::CaptureChannelState> state_;
};

class CaptureReceiver {
 public:
  explicit CaptureReceiver(std::shared_ptr<detail::CaptureChannelState> state) : state_(std::move(state)) {}
  CaptureReceiver(CaptureReceiver&&) noexcept = default;
  CaptureReceiver& operator=(CaptureReceiver&&) noexcept = default;
  ~CaptureReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->chunks.clear();
  }

  // Waits for the next chunk; none once the channel is empty and every sender gone.
  std::optional<CaptureChunk> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->chunks.empty() || state_->senders == 0; });
    if (state_->chunks.empty()) return std::nullopt;
    CaptureChunk chunk = std::move(state_->chunks.front());
    state_->chunks.pop_front();
    return chunk;
  }

 private:
  std::shared_ptr<detail::CaptureChannelState> state_;
};

inline std::pair<CaptureSender, CaptureReceiver> capture_channel() {
  auto state = std::make_shared<detail::CaptureChannelState>();
  return {CaptureSender(state), CaptureReceiver(state)};
}

} // namespace mv::voice
