#pragma once

// How the hub and the stream watch's thread meet: the hub wakes the watch for a look at
// once when it asks for a stream, and ends it when the hub's record goes.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mv::voice {

class StreamWatchSignal {
 public:
  // A look is wanted now. Returns at once, whatever the watch is doing.
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }

  // The watch ends once the look under way (if any) is over.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  // On the watch's thread: waits until woken or `period` has passed, and takes the
  // wake-up; false once stopped.
  bool wait(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, period, [this] { return woken_ || stopped_; });
    woken_ = false;
    return !stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;    // under mutex_
  bool stopped_ = false;  // under mutex_
};

}  // namespace mv::voice
