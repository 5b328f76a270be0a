#pragma once
// How results from the library's threads reach coroutines: completions are posted onto the awaiting
// coroutine's own executor, never run on the library's thread and never block an executor thread.
#include <algorithm>
#include <asio.hpp>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/livekit/ffi_client.h"

namespace mv::livekit::detail {

template <class Handler, class... Args>
void post_completion(Handler handler, Args... args) {
  auto executor = asio::get_associated_executor(handler);
  asio::post(executor, [handler = std::move(handler), ... args = std::move(args)]() mutable {
    std::move(handler)(std::move(args)...);
  });
}

// The completions of one execution context that still wait for another thread. The context's shutdown
// abandons them: their handlers (and with them the coroutines that wait in them) are destroyed while the
// context still exists, and a completion that arrives afterwards finds nothing to run and is dropped.
// So a context can be destroyed with requests in flight.
class PendingRegistry : public asio::execution_context::service {
 public:
  struct Entry {
    virtual ~Entry() = default;
    virtual void abandon() = 0;
  };

  static inline asio::execution_context::id id;

  explicit PendingRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

  // False once the context has shut down: the caller abandons the entry itself.
  bool add(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    if (shut_) {
      return false;
    }
    if (entries_.size() >= prune_at_) {
      std::erase_if(entries_, [](const std::weak_ptr<Entry>& weak) { return weak.expired(); });
      prune_at_ = std::max<std::size_t>(64, 2 * entries_.size());
    }
    entries_.push_back(entry);
    return true;
  }

  void shutdown() override {
    std::vector<std::weak_ptr<Entry>> entries;
    {
      std::lock_guard lock(mutex_);
      shut_ = true;
      entries.swap(entries_);
    }
    for (const auto& weak : entries) {
      if (auto entry = weak.lock()) {
        entry->abandon();
      }
    }
  }

 private:
  std::mutex mutex_;
  bool shut_ = false;
  std::vector<std::weak_ptr<Entry>> entries_;
  std::size_t prune_at_ = 64;
};

// A completion handler waiting for another thread, with its executor kept busy meanwhile (so an
// io_context's run() does not return while the operation is outstanding). Copies share the one
// handler, which runs at most once; registered with the executor's context, which abandons it on
// shutdown.
template <class Handler>
class Pending {
 public:
  explicit Pending(Handler handler) : state_(std::make_shared<State>()) {
    auto executor = asio::get_associated_executor(handler);
    auto& context = asio::query(executor, asio::execution::context);
    state_->work.emplace(asio::prefer(executor, asio::execution::outstanding_work.tracked));
    state_->handler.emplace(std::move(handler));
    if (!asio::use_service<PendingRegistry>(context).add(state_)) {
      state_->abandon();
    }
  }

  template <class... Args>
  void complete(Args... args) const {
    // Posted under the lock, so the context's shutdown either finds the handler gone and the
    // completion queued (where the context destroys it), or abandons the handler first.
    std::lock_guard lock(state_->mutex);
    if (!state_->handler) {
      return;
    }
    Handler handler = std::move(*state_->handler);
    state_->handler.reset();
    post_completion(std::move(handler), std::move(args)...);
    state_->work.reset();
  }

 private:
  using Work = decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked));

  struct State : PendingRegistry::Entry {
    std::mutex mutex;
    std::optional<Work> work;
    std::optional<Handler> handler;

    void abandon() override {
      std::optional<Handler> dropped;
      {
        std::lock_guard lock(mutex);
        if (handler) {
          dropped.emplace(std::move(*handler));
          handler.reset();
        }
        work.reset();
      }
      // Destroyed outside the lock: a coroutine's frame may own the very queue this waits on.
    }
  };

  std::shared_ptr<State> state_;
};

using FfiResult = std::expected<proto::FfiEvent, std::string>;

// Sends `request` and waits for its completion event; `async_id_of` reads the id from the response.
// Not a coroutine itself (nor is WaitableQueue::wait): GCC 12 destroys some temporaries of a co_await
// expression twice (a lambda with owning captures, a braced aggregate), so initiations are built
// outside coroutine bodies.
// `keep_alive` holds whatever the request points into until the library has completed it, even when
// the waiting coroutine is gone by then.
inline asio::awaitable<FfiResult> request_async(FfiClient& ffi, proto::FfiRequest request,
                                                std::uint64_t (*async_id_of)(const proto::FfiResponse&),
                                                std::shared_ptr<const void> keep_alive = nullptr) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(FfiResult)>(
      [&ffi, request = std::move(request), async_id_of, keep_alive = std::move(keep_alive)](auto handler) {
        auto response = ffi.request(request);
        if (!response) {
          post_completion(std::move(handler), FfiResult(std::unexpected(response.error())));
          return;
        }
        Pending pending(std::move(handler));
        ffi.expect_callback(async_id_of(*response), [pending, keep_alive](proto::FfiEvent& event) {
          pending.complete(FfiResult(std::move(event)));
        });
      },
      asio::use_awaitable);
}

// A queue filled from any thread and drained by one coroutine at a time. A waiting reader
// can be cancelled (asio per-operation cancellation) without losing an item: the wait only signals,
// and the reader takes the item itself after resuming. Unbounded unless given a capacity; a bounded
// queue drops its oldest item to make room and counts it.
template <class T>
class WaitableQueue {
 public:
  WaitableQueue() = default;
  explicit WaitableQueue(std::size_t capacity) { inner_->capacity = capacity; }

  void push(T item) {
    std::unique_lock lock(inner_->mutex);
    if (inner_->closed) {
      return;
    }
    if (inner_->capacity != 0 && inner_->items.size() >= inner_->capacity) {
      inner_->items.pop_front();
      ++inner_->dropped;
    }
    inner_->items.push_back(std::move(item));
    wake(lock);
  }

  // Items dropped at the capacity since the last call.
  std::size_t take_dropped() {
    std::lock_guard lock(inner_->mutex);
    return std::exchange(inner_->dropped, 0);
  }

  // Readers get the remaining items, then nullopt. Later pushes are dropped.
  void close() {
    std::unique_lock lock(inner_->mutex);
    inner_->closed = true;
    wake(lock);
  }

  // The next item, or nullopt once closed and drained. Cancellable.
  asio::awaitable<std::optional<T>> pop() {
    std::optional<std::optional<T>> taken = try_pop();
    while (!taken) {
      co_await wait();
      // Woken, but cancelled before resuming (a race lost to another operation): leave the item
      // for the next reader rather than hand it to a caller that discards the result.
      auto cancellation = co_await asio::this_coro::cancellation_state;
      if (cancellation.cancelled() != asio::cancellation_type::none) {
        throw asio::system_error(asio::error::operation_aborted);
      }
      taken = try_pop();
    }
    co_return std::move(*taken);
  }

  // An item if one waits; an empty inner value once closed and drained; nothing while open and empty.
  std::optional<std::optional<T>> try_pop() {
    std::lock_guard lock(inner_->mutex);
    if (!inner_->items.empty()) {
      std::optional<std::optional<T>> item(std::in_place, std::move(inner_->items.front()));
      inner_->items.pop_front();
      return item;
    }
    if (inner_->closed) {
      return std::optional<T>();
    }
    return std::nullopt;
  }

 private:
  struct Waiter {
    std::move_only_function<void(std::error_code)> complete;
  };
  struct Inner {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t dropped = 0;
    bool closed = false;
    std::shared_ptr<Waiter> waiter;
  };

  void wake(std::unique_lock<std::mutex>& lock) {
    auto waiter = std::move(inner_->waiter);
    lock.unlock();
    if (waiter) {
      waiter->complete(std::error_code());
    }
  }

  asio::awaitable<void> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
        [inner = inner_](auto handler) {
          std::unique_lock lock(inner->mutex);
          if (!inner->items.empty() || inner->closed) {
            lock.unlock();
            post_completion(std::move(handler), std::error_code());
            return;
          }
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto waiter = std::make_shared<Waiter>();
          waiter->complete = [pending = Pending(std::move(handler))](std::error_code error) {
            pending.complete(error);
          };
          inner->waiter = waiter;
          if (slot.is_connected()) {
            slot.assign([inner, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
              std::unique_lock lock(inner->mutex);
              auto current = weak.lock();
              if (!current || inner->waiter != current) {
                return;
              }
              inner->waiter.reset();
              lock.unlock();
              current->complete(asio::error::operation_aborted);
            });
          }
        },
        asio::use_awaitable);
  }

  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

}  // namespace mv::livekit::detail
