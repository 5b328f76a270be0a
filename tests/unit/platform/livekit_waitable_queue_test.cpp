#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <thread>
#include <variant>

#include "platform/livekit/ffi_async.h"
#include "platform/livekit/room.h"

namespace mv::livekit {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

template <class F>
void run_on_strand(F body) {
  asio::thread_pool pool(2);
  auto strand = asio::make_strand(pool.get_executor());
  auto done = asio::co_spawn(strand, body(), asio::use_future);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  done.get();
  pool.join();
}

TEST(WaitableQueue, DeliversItemsPushedFromAnotherThreadInOrderThenEnds) {
  detail::WaitableQueue<RoomEvent> queue;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      queue.push(ParticipantConnected{"p" + std::to_string(i), {{"f", std::to_string(i)}}});
      if (i % 10 == 0) std::this_thread::sleep_for(1ms);
    }
    queue.push(TrackSubscribed{"p", "TR_1", true, RemoteAudioTrack()});
    queue.close();
    queue.push(ParticipantDisconnected{"late"});
  });
  run_on_strand([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      auto event = co_await queue.pop();
      EXPECT_TRUE(event.has_value());
      if (!event) co_return;
      auto* connected = std::get_if<ParticipantConnected>(&*event);
      EXPECT_NE(connected, nullptr) << "index " << event->index();
      if (!connected) co_return;
      EXPECT_EQ(connected->identity, "p" + std::to_string(i));
      EXPECT_EQ(connected->attributes.at("f"), std::to_string(i));
    }
    auto track = co_await queue.pop();
    EXPECT_TRUE(track && std::holds_alternative<TrackSubscribed>(*track));
    EXPECT_FALSE((co_await queue.pop()).has_value());
    EXPECT_FALSE((co_await queue.pop()).has_value());
  });
  producer.join();
}

TEST(WaitableQueue, CancelledWaitLosesNoItem) {
  detail::WaitableQueue<int> queue;
  run_on_strand([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Each round: a wait raced against a short timer; items arrive from another thread meanwhile.
    std::thread producer([&] {
      for (int i = 0; i < 200; ++i) {
        queue.push(i);
        std::this_thread::sleep_for(100us);
      }
      queue.close();
    });
    std::vector<int> seen;
    for (;;) {
      asio::steady_timer timer(executor, 50us);
      auto result = co_await (queue.pop() || timer.async_wait(asio::use_awaitable));
      if (result.index() == 1) continue;
      auto item = std::get<0>(std::move(result));
      if (!item) break;
      seen.push_back(*item);
    }
    producer.join();
    EXPECT_EQ(seen.size(), 200u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], static_cast<int>(i));
    }
  });
}

}  // namespace
}  // namespace mv::livekit
