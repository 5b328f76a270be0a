#pragma once

// The far-end channel: the receive mix, block by block, going back to the capture
// thread as the echo canceller's reference. Bounded; a full channel drops the block.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "voice/thread_annotations.h"

namespace mv::voice {

using AudioBlock = std::vector<std::int16_t>;

class FarEndQueue {
 public:
  static constexpr std::size_t kCapacity = 50;

  // Never waits: false when the queue is full and the block was dropped.
  bool try_send(AudioBlock block) {
    MutexLock lock(mutex_);
    if (blocks_.size() >= kCapacity) return false;
    blocks_.push_back(std::move(block));
    return true;
  }

  std::optional<AudioBlock> try_receive() {
    MutexLock lock(mutex_);
    if (blocks_.empty()) return std::nullopt;
    AudioBlock block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
  }

  void clear() {
    MutexLock lock(mutex_);
    blocks_.clear();
  }

  std::size_t size() const {
    MutexLock lock(mutex_);
    return blocks_.size();
  }

 private:
  mutable Mutex mutex_;
  std::deque<AudioBlock> blocks_ MV_GUARDED_BY(mutex_);
};

}  // namespace mv::voice
