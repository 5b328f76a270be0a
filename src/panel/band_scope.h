#pragma once

// The band scope's history: rows of 120 brightness bins over the 100 kHz around the
// listened frequency, newest first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "panel/clock.h"

namespace mv::panel {

struct RadioState;

inline constexpr std::size_t kScopeBins = 120;
inline constexpr std::size_t kScopeRows = 46;
inline constexpr std::uint64_t kScopeInitialSeed = 0x517CC1B727220A;

using ScopeRow = std::array<float, kScopeBins>;
using BandScope = std::deque<ScopeRow>;

// Builds one row from the speakers and the hiss, pushes it at the front (keeping at
// most 46) and stamps scope_row_at := now.
void build_scope_row(RadioState& state, Instant now);

}  // namespace mv::panel
