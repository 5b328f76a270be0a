/*
 * Owns the io_context, its work guard, its worker threads and the RuntimeCore that every handle
 * shares. stop clears the core's pointer before it stops and joins the workers and destroys the
 * context.
 */
#include "voice/runtime.h"

#include <system_error>

#include "platform/named_thread.h"

namespace mv::voice {

Runtime::Runtime()
    : io_(std::make_unique<asio::io_context>(kWorkerThreads)),
      work_(asio::make_work_guard(*io_)),
      core_(std::make_shared<RuntimeCore>()) {
  core_->io = io_.get();
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create() {
  std::unique_ptr<Runtime> runtime(new Runtime());
  try {
    for (int i = 0; i < kWorkerThreads; ++i) {
      runtime->workers_.emplace_back([io = runtime->io_.get()] {
        platform::name_current_thread("mv-voice");
        io->run();
      });
    }
  } catch (const std::system_error& error) {
    // Returning here destroys the runtime, whose destructor stops and joins any workers already
    // started.
    return std::unexpected(std::string(error.what()));
  }
  return runtime;
}

void Runtime::stop() {
  // A second stop, like the destructor's after an explicit one, returns here.
  if (!io_) return;
  {
    std::lock_guard lock(core_->mutex);
    // Cleared first under the lock, so no handle posts or spawns once shutdown begins.
    core_->io = nullptr;
  }
  work_.reset();
  io_->stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  // Destroys the tasks still waiting, and abandons their LiveKit requests: a completion that
  // arrives later is dropped.
  io_.reset();
}

Runtime::~Runtime() { stop(); }

}  // namespace mv::voice
