#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace mv::panel {

// What the panel tells the "ptt" thread: the bound key, whether a press may
// transmit, and whether the next key press becomes the new binding.
class PttConfig {
 public:
  explicit PttConfig(std::string bound_key) : bound_key_(std::move(bound_key)) {}

  void set_bound_key(std::string_view key) {
    std::lock_guard lock(mutex_);
    bound_key_.assign(key);
  }
  std::string bound_key() const {
    std::lock_guard lock(mutex_);
    return bound_key_;
  }
  bool matches(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return bound_key_ == key;
  }

  std::atomic<bool> allowed{false};
  std::atomic<bool> capture{false};

 private:
  mutable std::mutex mutex_;
  std::string bound_key_;
};

}  // namespace mv::panel
