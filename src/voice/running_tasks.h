#pragma once

// Counts the tasks of one kind that have started and not yet ended, so that their owner
// can wait, for a bounded time, until every one of them has.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace mv::voice {

class RunningTasks : public std::enable_shared_from_this<RunningTasks> {
 public:
  // Held by one task: the task counts as running from the token's making until the
  // token is destroyed, however the task ends (also when the runtime drops it).
  class Token {
   public:
    Token() = default;
    Token(Token&& other) noexcept = default;
    Token& operator=(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { release(); }

   private:
    friend class RunningTasks;
    explicit Token(std::shared_ptr<RunningTasks> tasks) : tasks_(std::move(tasks)) {}
    void release();
    std::shared_ptr<RunningTasks> tasks_;
  };

  // Counts one more running task. The object must be owned by a shared_ptr.
  Token start();
  // Waits until no task runs or the deadline has passed; whether none runs.
  bool wait_all_ended(std::chrono::steady_clock::time_point deadline);
  int running();

 private:
  void end_one();

  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;  // under mutex_
};

}  // namespace mv::voice
