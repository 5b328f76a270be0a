#pragma once

// The panel's one source of "now". Every time the panel reads goes through the state's
// clock, so tests can drive retunes, flashes, holds and retries without sleeping.

#include <chrono>
#include <functional>

namespace mv::panel {

using Instant = std::chrono::steady_clock::time_point;
using PanelClock = std::function<Instant()>;

inline PanelClock steady_clock_source() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace mv::panel
