#include "voice/playback_queue.h"

#include <algorithm>
#include <array>

namespace mv::voice {
namespace {

// After a draw that left `missing` positions silent: grows the feeder's cushion by
// them (not for the server's first fill), then wakes the feeder.
void note_draw(PlaybackQueue& queue, std::size_t missing) {
  if (missing > 0 && queue.drawn_once) {
    const std::size_t extra = queue.extra.load(std::memory_order_relaxed);
    queue.extra.store(std::min(queue.max_extra, extra + missing), std::memory_order_relaxed);
  }
  queue.drawn_once = true;
  queue.drawn.release();
}

}  // namespace

void playback_callback_f32(PlaybackQueue& queue, std::span<float> out) {
  std::array<std::int16_t, 256> piece;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t want = std::min(piece.size(), out.size() - at);
    const std::size_t got = queue.samples.read(std::span(piece.data(), want));
    for (std::size_t i = 0; i < got; ++i) out[at + i] = static_cast<float>(piece[i]) * 0x1p-15f;
    at += got;
    if (got < want) break;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), 0.0f);
  note_draw(queue, out.size() - at);
}

void playback_callback_i16(PlaybackQueue& queue, std::span<std::int16_t> out) {
  const std::size_t got = queue.samples.read(out);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), std::int16_t{0});
  note_draw(queue, out.size() - got);
}

}  // namespace mv::voice
