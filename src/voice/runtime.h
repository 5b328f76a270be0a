#pragma once

// The voice engine's async runtime: one io_context served by two worker threads
// named "mv-voice". Channel tasks, receive tasks and key-release timers run on it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mv::voice {

// Shared between the runtime and every handle: tells whether the io_context still
// runs. Anything handed to the runtime goes through this lock, so nothing is posted
// to an io_context that is being torn down.
struct RuntimeCore {
  std::mutex mutex;
  asio::io_context* io = nullptr;  // null once the runtime has stopped
};

// A copyable handle by which threads outside the runtime hand work to it. Once the
// runtime has stopped, work handed in is dropped.
class RuntimeHandle {
 public:
  RuntimeHandle() = default;
  explicit RuntimeHandle(std::shared_ptr<RuntimeCore> core) : core_(std::move(core)) {}

  // Runs fn through the given executor (a strand, say) of this runtime.
  template <typename Executor, typename F>
  bool post_to(const Executor& executor, F&& fn) const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    if (!core_->io) return false;
    asio::post(executor, std::forward<F>(fn));
    return true;
  }

  // Starts a coroutine on a strand of its own. on_end(std::exception_ptr) runs on that
  // strand when the coroutine finishes, with the error that ended it (null when it
  // returned); it does not run for a task that the runtime's stop drops.
  template <typename Awaitable, typename OnEnd>
  bool spawn(Awaitable&& task, OnEnd&& on_end) const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    if (!core_->io) return false;
    asio::co_spawn(asio::make_strand(*core_->io), std::forward<Awaitable>(task), std::forward<OnEnd>(on_end));
    return true;
  }

  // An executor of the runtime, or none once it has stopped. Work posted to it
  // directly bypasses the stop check: use post_to for work from outside threads.
  std::optional<asio::any_io_executor> executor() const {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->mutex);
    if (!core_->io) return std::nullopt;
    return asio::any_io_executor(core_->io->get_executor());
  }

 private:
  std::shared_ptr<RuntimeCore> core_;
};

class Runtime {
 public:
  static constexpr int kWorkerThreads = 2;

  // Starts the worker threads; the error text when a thread cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<Runtime>, std::string> create();

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  RuntimeHandle handle() const { return RuntimeHandle(core_); }

  // Stops the workers and destroys every task still running, which never runs again.
  // Must not be called from a worker thread.
  void stop();

 private:
  Runtime();

  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::shared_ptr<RuntimeCore> core_;
  std::vector<std::thread> workers_;
};

}  // namespace mv::voice
