#pragma once

// The queue between the playback feeder and the output device's callback: i16
// samples interleaved in the device's channel order, at the device's rate. The
// callback holds the lock while it fills one device buffer; the feeder only to read
// the length and to append one converted block.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace mv::voice {

struct PlaybackQueue {
  std::mutex mutex;
  std::deque<std::int16_t> samples;
};

// 40 ms of device audio: floor(rate / 1000) × 40 × channels samples.
constexpr std::size_t playback_queue_target(std::uint32_t sample_rate, std::uint32_t channels) {
  return static_cast<std::size_t>(sample_rate / 1000) * 40 * channels;
}

// The output callbacks: each position takes the oldest queued sample, or silence once
// the queue runs dry. f32 output is sample / 32768.
void playback_callback_f32(PlaybackQueue& queue, std::span<float> out);
void playback_callback_i16(PlaybackQueue& queue, std::span<std::int16_t> out);

}  // namespace mv::voice
