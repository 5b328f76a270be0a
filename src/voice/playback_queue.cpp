#include "voice/playback_queue.h"

#include <algorithm>

namespace mv::voice {
namespace {

template <typename Sample, typename Convert>
void drain_into(PlaybackQueue& queue, std::span<Sample> out, Convert convert) {
  std::lock_guard lock(queue.mutex);
  const std::size_t queued = std::min(out.size(), queue.samples.size());
  auto first = queue.samples.begin();
  auto last = first + static_cast<std::ptrdiff_t>(queued);
  std::transform(first, last, out.begin(), convert);
  queue.samples.erase(first, last);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(queued), out.end(), Sample{0});
}

}  // namespace

void playback_callback_f32(PlaybackQueue& queue, std::span<float> out) {
  drain_into(queue, out, [](std::int16_t s) { return static_cast<float>(s) * 0x1p-15f; });
}

void playback_callback_i16(PlaybackQueue& queue, std::span<std::int16_t> out) {
  drain_into(queue, out, [](std::int16_t s) { return s; });
}

}  // namespace mv::voice
