#pragma once

// The band scope's history: rows of 120 brightness bins over the 100 kHz around the
// listened frequency, newest first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace mv::panel {

inline constexpr std::size_t kScopeBins = 120;
inline constexpr std::size_t kScopeRows = 46;
inline constexpr std::uint64_t kScopeInitialSeed = 0x517CC1B727220A;

using ScopeRow = std::array<float, kScopeBins>;
using BandScope = std::deque<ScopeRow>;

}  // namespace mv::panel
