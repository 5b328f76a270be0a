#pragma once

// The voice engine's clock: receive timestamps, voice activity, the render clock and
// the VOX hold are f64 milliseconds since the hub started.

#include <chrono>

namespace mv::voice {

using HubClock = std::chrono::steady_clock;

// Milliseconds from `start` to `now`, as f64: (whole seconds + nanoseconds / 1e9) x 1000.
inline double millis_since(HubClock::time_point start, HubClock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - seconds;
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

}  // namespace mv::voice
