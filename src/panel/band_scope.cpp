/*
 * Adds one band-scope row. Each speaking station becomes a Gaussian peak over a 100 kHz span
 * centred on the listened frequency; outside scanning, a station counts only on the listened
 * channel. Noise scaled by hiss is added while listening. The newest row goes to the front,
 * keeping at most kScopeRows rows.
 */
#include "panel/band_scope.h"

#include <algorithm>
#include <cmath>

#include "panel/channels.h"
#include "panel/radio_state.h"
#include "panel/listening.h"

namespace mv::panel {

namespace {

constexpr double kSpan = 100'000.0;
constexpr double kBinHz = 833.3333333333334;  // kSpan / kScopeBins
constexpr double kPeakWidth = 3500.0;         // standard deviation of a station's peak, Hz

struct Source {
  double hz;
  float strength;
};

}  // namespace

void build_scope_row(RadioState& state, Instant now) {
  state.scope_row_at = now;
  // A linear congruential step changes the seed each row, so the noise differs every time.
  state.scope_seed = state.scope_seed * 6364136223846793005ULL + 1442695040888963407ULL;

  const ListenedChannel listened = listened_channel(state);
  const std::vector<std::string> names = channel_names(listened.hz, listened.tone);
  std::vector<Source> sources;
  for (const voice::ActiveSpeaker& speaker : state.speakers) {
    if (!speaker.speaking) continue;
    if (!state.scanning() && std::ranges::find(names, speaker.channel) == names.end()) continue;
    // The strength is 0.55 at level 0, rises to 1.0 at level 1, and is capped at 1.
    sources.push_back({static_cast<double>(speaker.frequency), std::min(0.55f + 0.45f * speaker.level, 1.0f)});
  }

  ScopeRow row{};
  const double start = static_cast<double>(listened.hz) - kSpan / 2;
  for (const Source& source : sources) {
    for (std::size_t i = 0; i < kScopeBins; ++i) {
      // Bin i is centred at start + (i + 0.5) × kBinHz. A station at a bin's centre adds its full
      // strength; one 3500 Hz away adds about 0.61 of it.
      const double d = (start + (static_cast<double>(i) + 0.5) * kBinHz - source.hz) / kPeakWidth;
      row[i] += static_cast<float>(static_cast<double>(source.strength) * std::exp(-0.5 * d * d));
    }
  }
  for (float& bin : row) bin = std::min(bin, 1.0f);

  const float amplitude = listening(state) ? 0.07f + 0.12f * state.rx_status.hiss : 0.0f;
  // The OR with 1 keeps the xorshift state nonzero. u is the top 24 bits of x, scaled into [0, 1).
  std::uint64_t x = state.scope_seed | 1;
  for (float& bin : row) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const float u = static_cast<float>(x >> 40) * 0x1p-24f;
    bin = std::min(bin + amplitude * (u + 0.4f), 1.0f);
  }

  state.band_scope.push_front(row);
  if (state.band_scope.size() > kScopeRows) state.band_scope.pop_back();
}

}  // namespace mv::panel
