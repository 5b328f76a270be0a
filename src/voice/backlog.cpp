#include "voice/backlog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mv::voice {
namespace {

// Quiet kept at either end of a shortened pause, so that both joins lie in quiet (1 ms).
constexpr std::size_t kPauseEdge = 48;

bool quiet(std::int16_t sample) { return std::abs(static_cast<int>(sample)) <= kQuietSample; }

// Takes up to `wanted` samples out of the pauses in the queue; gives how many it took.
std::size_t shorten_pauses(std::deque<std::int16_t>& samples, std::size_t wanted) {
  std::size_t taken = 0;
  std::size_t at = 0;
  while (at < samples.size() && taken < wanted) {
    if (!quiet(samples[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < samples.size() && quiet(samples[end])) ++end;
    if (end - at >= kPauseSamples) {
      const std::size_t take = std::min(wanted - taken, end - at - 2 * kPauseEdge);
      const auto from = samples.begin() + static_cast<std::ptrdiff_t>(at + kPauseEdge);
      samples.erase(from, from + static_cast<std::ptrdiff_t>(take));
      taken += take;
      end -= take;
    }
    at = end;
  }
  return taken;
}

// Drops `count` samples from the front; the first samples kept fade in over the ones
// that would have played instead.
void cut_across_crossfade(std::deque<std::int16_t>& samples, std::size_t count) {
  const std::size_t fade = std::min(kBacklogCrossfade, samples.size() - count);
  for (std::size_t k = 0; k < fade; ++k) {
    const float w = static_cast<float>(k + 1) / static_cast<float>(fade + 1);
    const float mixed = static_cast<float>(samples[k]) * (1.0f - w) + static_cast<float>(samples[count + k]) * w;
    samples[count + k] = static_cast<std::int16_t>(std::lround(mixed));
  }
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

void bound_backlog(Backlog& backlog, std::deque<std::int16_t>& samples) {
  backlog.low = std::min(backlog.low, samples.size());
  if (++backlog.blocks >= kBacklogWindowBlocks) {
    if (backlog.low > kSpeakerBacklogTarget) backlog.surplus = backlog.low - kSpeakerBacklogTarget;
    backlog.low = std::numeric_limits<std::size_t>::max();
    backlog.blocks = 0;
  }
  const std::size_t excess = samples.size() > kSpeakerBacklogTarget ? samples.size() - kSpeakerBacklogTarget : 0;
  backlog.surplus = std::min(backlog.surplus, excess);
  const std::size_t taken = backlog.surplus > 0 ? shorten_pauses(samples, backlog.surplus) : 0;
  backlog.surplus -= taken;
  if (backlog.surplus == 0 || taken > 0) {
    backlog.waited = 0;
    return;
  }
  if (++backlog.waited > kBacklogWindowBlocks) {
    cut_across_crossfade(samples, backlog.surplus);
    backlog.surplus = 0;
    backlog.waited = 0;
  }
}

}  // namespace mv::voice
