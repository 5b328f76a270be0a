/*
 * Counts running tasks under one mutex. start raises the count and hands back a token, and
 * releasing the token lowers it and wakes every waiter. wait_all_ended sleeps until the count
 * reaches zero or the deadline passes.
 */
#include "voice/running_tasks.h"

#include <utility>

namespace mv::voice {

RunningTasks::Token& RunningTasks::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    release();
    tasks_ = std::move(other.tasks_);
  }
  return *this;
}

void RunningTasks::Token::release() {
  // Exchanging to null makes a repeat release, or one on a moved-from token, do nothing.
  if (auto tasks = std::exchange(tasks_, nullptr)) tasks->end_one();
}

RunningTasks::Token RunningTasks::start() {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the object, after the count
  // was already raised.
  return Token(shared_from_this());
}

void RunningTasks::end_one() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  ended_.notify_all();
}

bool RunningTasks::wait_all_ended(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

int RunningTasks::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace mv::voice
