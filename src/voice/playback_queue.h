#pragma once

// The queue between the playback feeder and the output device's callback: i16
// samples interleaved in the device's channel order, at the device's rate, in a
// preallocated ring. The callback only reads from it and the feeder only writes to
// it; neither takes a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <span>

#include "voice/spsc_ring.h"

namespace mv::voice {

// 5 ms of device audio: floor(rate / 1000) × 5 × channels samples. The sound server
// asks for about 5 ms at a time and the feeder wakes as soon as the device draws and
// appends a whole 10 ms block, so the queue holds 5 to 15 ms when a request comes; a
// server that asks for more at once grows the target (PlaybackQueue::extra).
constexpr std::size_t playback_queue_target(std::uint32_t sample_rate, std::uint32_t channels) {
  return static_cast<std::size_t>(sample_rate / 1000) * 5 * channels;
}

// The most the target can grow by when the device draws more than the queue holds
// (a server that asks for bigger pieces than we asked it to): 30 ms.
constexpr std::size_t playback_queue_max_extra(std::uint32_t sample_rate, std::uint32_t channels) {
  return 6 * playback_queue_target(sample_rate, channels);
}

// Room for the grown target and one converted 10 ms block on top of it (the feeder
// appends a whole block whenever the queue is below the target).
constexpr std::size_t playback_queue_capacity(std::uint32_t sample_rate, std::uint32_t channels) {
  return playback_queue_target(sample_rate, channels) + playback_queue_max_extra(sample_rate, channels) +
         (static_cast<std::size_t>(sample_rate / 100) + 1) * channels;
}

struct PlaybackQueue {
  explicit PlaybackQueue(std::size_t capacity = playback_queue_capacity(48000, 2),
                         std::size_t max_extra = playback_queue_max_extra(48000, 2))
      : samples(capacity), max_extra(max_extra) {}
  SpscRing<std::int16_t> samples;
  // Released by every output callback once it has taken its samples, so that the
  // feeder sleeps until the device has drawn from the queue instead of polling it.
  // Releasing never blocks (an atomic add and, with a waiter, a futex wake).
  std::counting_semaphore<1 << 30> drawn{0};
  // Samples the feeder keeps on top of its target: every draw after the first that
  // found the queue short adds what was missing, up to max_extra. The first draw is
  // the server filling its whole buffer at the start. Written by the device thread
  // only; the feeder reads it.
  std::atomic<std::size_t> extra{0};
  const std::size_t max_extra;
  bool drawn_once = false;  // device thread only
};

// The output callbacks: each position takes the oldest queued sample, or silence once
// the queue runs dry. f32 output is sample / 32768.
void playback_callback_f32(PlaybackQueue& queue, std::span<float> out);
void playback_callback_i16(PlaybackQueue& queue, std::span<std::int16_t> out);

}  // namespace mv::voice
