/*
 * Running dry raises the target a step, and a request after a quiet spell lowers it a step; each
 * change stamps its time.
 */
#include "platform/playback_target.h"

#include <algorithm>

namespace mv::platform {

PlaybackTarget::PlaybackTarget(std::uint32_t base, std::uint32_t step, std::uint32_t most,
                               Clock::duration quiet_spell)
    : base_(base), step_(step), most_(std::max(base, most)), quiet_spell_(quiet_spell), current_(base) {}

std::uint32_t PlaybackTarget::ran_dry(Clock::time_point now) {
  // The time is stamped even at the bound, so running dry there still puts off the next step down.
  change(std::min(most_, current_ + step_), now);
  return current_;
}

std::uint32_t PlaybackTarget::asked(Clock::time_point now) {
  if (current_ > base_ && now - last_change_ >= quiet_spell_)
    change(current_ - std::min(step_, current_ - base_), now);
  return current_;
}

void PlaybackTarget::change(std::uint32_t target, Clock::time_point now) {
  last_change_ = now;
  current_ = target;
}

}  // namespace mv::platform
