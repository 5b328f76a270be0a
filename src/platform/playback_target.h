#pragma once

// How much a playback stream keeps buffered in the sound server: a base target that
// grows a step each time the stream runs dry, up to a bound, and gives a step back
// once a quiet spell has passed without running dry. A busy spell costs delay while
// it lasts, not for the rest of the session. Pure arithmetic on a clock the caller
// reads, in whatever unit the caller counts (bytes, samples).

#include <chrono>
#include <cstdint>

namespace mv::platform {

class PlaybackTarget {
 public:
  using Clock = std::chrono::steady_clock;

  PlaybackTarget(std::uint32_t base, std::uint32_t step, std::uint32_t most, Clock::duration quiet_spell);

  // The stream ran dry at `now`: a step more, up to the bound. Returns the target.
  std::uint32_t ran_dry(Clock::time_point now);
  // The device asks for audio at `now`: a step less, down to the base, once a quiet
  // spell has passed since the last change or running dry. Returns the target.
  std::uint32_t asked(Clock::time_point now);

  std::uint32_t current() const { return current_; }

 private:
  void change(std::uint32_t target, Clock::time_point now);

  std::uint32_t base_;
  std::uint32_t step_;
  std::uint32_t most_;
  Clock::duration quiet_spell_;
  std::uint32_t current_;
  Clock::time_point last_change_{};  // of the target, or its last running dry
};

}  // namespace mv::platform
