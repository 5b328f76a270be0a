#pragma once

// How often a stream the sound server has ended may try to open again: at most once a
// second, so a server that is away is asked quietly until it is back.

#include <chrono>
#include <optional>

#include "voice/hub_clock.h"

namespace mv::voice {

inline constexpr auto kReopenEvery = std::chrono::seconds(1);

struct ReopenPacing {
  std::optional<HubClock::time_point> last_try;

  // Whether a try may start at `now` (a second or more after the last one); counts it
  // as made when so.
  bool try_at(HubClock::time_point now) {
    if (last_try && now - *last_try < kReopenEvery) return false;
    last_try = now;
    return true;
  }
};

}  // namespace mv::voice
