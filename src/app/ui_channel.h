#pragma once

// An unbounded many-senders, one-receiver queue. Sending never waits; once the
// receiver is gone, sends fail and the value is dropped.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mv::app {

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> values;
  bool receiver_alive = true;
};
} // namespace detail

template <typename T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // False (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->values.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->values.clear();
  }

  // The next value without waiting, or none.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // The next value, waiting at most `limit` for one.
  std::optional<T> receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, limit, [&] { return !state_->values.empty(); });
    return pop_locked();
  }

 private:
  std::optional<T> pop_locked() {
    if (state_->values.empty()) return std::nullopt;
    T value = std::move(state_->values.front());
    state_->values.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

} // namespace mv::app
