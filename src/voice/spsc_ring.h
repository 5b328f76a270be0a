#pragma once

// A fixed-capacity ring between one writer thread and one reader thread, with no lock
// and no allocation after construction: what the audio device callbacks use to move
// samples. The writer owns `tail_`, the reader owns `head_`; each reads the other's
// index with acquire and publishes its own with release.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace mv::voice {

template <typename T>
class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity) : slots_(capacity) {}

  std::size_t capacity() const { return slots_.size(); }
  // Exact for the writer and the reader; a snapshot for anyone else.
  std::size_t size() const { return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire); }

  // Writer: appends as many samples as fit; returns how many did.
  std::size_t write(std::span<const T> in) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t free = capacity() - (tail - head_.load(std::memory_order_acquire));
    const std::size_t n = std::min(free, in.size());
    for (std::size_t i = 0; i < n; ++i) slots_[(tail + i) % capacity()] = in[i];
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  // Reader: takes up to out.size() of the oldest samples; returns how many.
  std::size_t read(std::span<T> out) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(tail_.load(std::memory_order_acquire) - head, out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = slots_[(head + i) % capacity()];
    head_.store(head + n, std::memory_order_release);
    return n;
  }

 private:
  std::vector<T> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};  // reader's: samples taken so far
  alignas(64) std::atomic<std::size_t> tail_{0};  // writer's: samples written so far
};

}  // namespace mv::voice
