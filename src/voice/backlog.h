#pragma once

// The latency bound of one speaker's queue: voice that was never needed against arrival
// jitter is taken out where the listener cannot hear it go.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>

#include "voice/block_size.h"

namespace mv::voice {

// When a speaker's queue held more than the target before every render of a whole
// window, the surplus (the fewest samples it held, less the target) only adds delay.
// One block is the level a speaker heard from the start runs at: the stream delivers
// a block every 10 ms.
inline constexpr std::size_t kSpeakerBacklogTarget = kBlockFrames;
inline constexpr std::uint32_t kBacklogWindowBlocks = 50;

// Samples of at most this size (about -46 dBFS) are quiet.
inline constexpr int kQuietSample = 164;
// A pause: at least this many quiet samples in a row (5 ms).
inline constexpr std::size_t kPauseSamples = 240;
// A surplus for which a whole window brought no pause is cut across a crossfade this
// long (5 ms).
inline constexpr std::size_t kBacklogCrossfade = 240;

struct Backlog {
  // Fewest samples queued at the start of a render in the current window, and the
  // renders counted in it.
  std::size_t low = std::numeric_limits<std::size_t>::max();
  std::uint32_t blocks = 0;
  // Samples still to take out, and the renders since a pause last gave some of them.
  std::size_t surplus = 0;
  std::uint32_t waited = 0;
};

// Called at the start of every render, before the render takes its block. A surplus is
// taken from inside the pauses of the queued voice (each keeps a millisecond of quiet at
// either end), at once or as pauses are queued; when a whole window brings no pause, the
// rest is cut at the front across a short crossfade. The queue never goes below the
// target, and a surplus that the queue has drained by itself is forgotten.
void bound_backlog(Backlog& backlog, std::deque<std::int16_t>& samples);

}  // namespace mv::voice
