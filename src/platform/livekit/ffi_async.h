#pragma once
// How results from the library's threads reach coroutines: completions are posted onto the awaiting
// coroutine's own executor, never run on the library's thread and never block an executor thread.
#include <asio.hpp>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/livekit/ffi_client.h"

namespace mv::livekit::detail {

template <class Handler, class... Args>
void post_completion(Handler handler, Args... args) {
  auto executor = asio::get_associated_executor(handler);
  asio::post(executor, [handler = std::move(handler), ... args = std::move(args)]() mutable {
    std::move(handler)(std::move(args)...);
  });
}

// A completion handler waiting for another thread, with its executor kept busy meanwhile (so an
// io_context's run() does not return while the operation is outstanding).
template <class Handler>
class Pending {
 public:
  explicit Pending(Handler handler)
      : work_(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  template <class... Args>
  void complete(Args... args) {
    post_completion(std::move(handler_), std::move(args)...);
  }

 private:
  decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                        asio::execution::outstanding_work.tracked)) work_;
  Handler handler_;
};

using FfiResult = std::expected<proto::FfiEvent, std::string>;

// Sends `request` and waits for its completion event; `async_id_of` reads the id from the response.
// Not a coroutine itself (nor is WaitableQueue::wait): GCC 12 destroys some temporaries of a co_await
// expression twice (a lambda with owning captures, a braced aggregate), so initiations are built
// outside coroutine bodies.
inline asio::awaitable<FfiResult> request_async(FfiClient& ffi, proto::FfiRequest request,
                                                std::uint64_t (*async_id_of)(const proto::FfiResponse&)) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(FfiResult)>(
      [&ffi, request = std::move(request), async_id_of](auto handler) {
        auto response = ffi.request(request);
        if (!response) {
          post_completion(std::move(handler), FfiResult(std::unexpected(response.error())));
          return;
        }
        // std::function needs a copyable target; the handler itself is move-only.
        auto pending = std::make_shared<Pending<decltype(handler)>>(std::move(handler));
        ffi.expect_callback(async_id_of(*response),
                            [pending](proto::FfiEvent& event) { pending->complete(FfiResult(std::move(event))); });
      },
      asio::use_awaitable);
}

// An unbounded queue filled from any thread and drained by one coroutine at a time. A waiting reader
// can be cancelled (asio per-operation cancellation) without losing an item: the wait only signals,
// and the reader takes the item itself after resuming.
template <class T>
class WaitableQueue {
 public:
  void push(T item) {
    std::unique_lock lock(inner_->mutex);
    if (inner_->closed) {
      return;
    }
    inner_->items.push_back(std::move(item));
    wake(lock);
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
          waiter->complete = [pending = Pending(std::move(handler))](std::error_code error) mutable {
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
