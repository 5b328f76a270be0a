#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace mv::voice {

// Whether the room reports a remote track muted. Written by the channel task and read
// by the track's receive task, both on the channel's strand.
struct TrackGate {
  explicit TrackGate(const asio::any_io_executor& executor, bool muted_at_start)
      : muted(muted_at_start), wake(executor, asio::steady_timer::time_point::max()) {}
  void set_muted(bool now_muted) {
    muted = now_muted;
    if (!muted) wake.cancel();
  }
  bool muted;
  asio::steady_timer wake;  // cancelled when the track is unmuted
};

}  // namespace mv::voice
