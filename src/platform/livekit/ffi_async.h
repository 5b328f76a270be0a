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

using FfiResult = std::expected<proto::FfiEvent, std::string>;

// Sends `request` and waits for its completion event; `async_id_of` reads the id from the response.
inline asio::awaitable<FfiResult> request_async(
    FfiClient& ffi, proto::FfiRequest request, std::uint64_t (*async_id_of)(const proto::FfiResponse&)) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(FfiResult)>(
        [&ffi, &request, async_id_of](auto handler) {
            auto response = ffi.request(request);
            if (!response) {
                post_completion(std::move(handler), FfiResult(std::unexpected(response.error())));
                return;
            }
            // std::function needs a copyable target; the handler itself is move-only.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            ffi.expect_callback(async_id_of(*response), [shared](proto::FfiEvent& event) {
                post_completion(std::move(*shared), FfiResult(std::move(event)));
            });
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

    asio::awaitable<std::optional<T>> pop() {
        for (;;) {
            {
                std::lock_guard lock(inner_->mutex);
                if (!inner_->items.empty()) {
                    std::optional<T> item(std::move(inner_->items.front()));
                    inner_->items.pop_front();
                    co_return item;
                }
                if (inner_->closed) {
                    co_return std::nullopt;
                }
            }
            co_await wait();
        }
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
        // The initiation is a named local: GCC 12 destroys a temporary with captures inside a co_await
        // expression twice, which dropped a reference to `inner` too many.
        auto initiation = [inner = inner_](auto handler) {
                std::unique_lock lock(inner->mutex);
                if (!inner->items.empty() || inner->closed) {
                    lock.unlock();
                    post_completion(std::move(handler), std::error_code());
                    return;
                }
                auto slot = asio::get_associated_cancellation_slot(handler);
                auto waiter = std::make_shared<Waiter>();
                waiter->complete = [handler = std::move(handler)](std::error_code error) mutable {
                    post_completion(std::move(handler), error);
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
        };
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
            std::move(initiation), asio::use_awaitable);
    }

    std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

}  // namespace mv::livekit::detail
