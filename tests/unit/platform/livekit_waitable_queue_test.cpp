/*
 * Tests detail::WaitableQueue, which is filled from any thread and drained by asio coroutines, and
 * tests how pending waits behave when their io_context is destroyed. Items must come out in push
 * order, and a pop after close yields an empty optional. A bounded queue drops its oldest items
 * and counts them. A wait abandoned by cancellation, or by its context going away, must neither
 * lose an item nor resume. The last test checks the same for a Room connect request still in
 * flight inside the FFI library.
 */
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "platform/livekit/ffi_async.h"
#include "platform/livekit/room.h"

namespace mv::livekit {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Runs one coroutine on a strand over a two-thread pool and blocks until it ends, failing after 10
// s instead of hanging; get() rethrows whatever the coroutine threw.
template <class F>
void run_on_strand(F body) {
  asio::thread_pool pool(2);
  auto strand = asio::make_strand(pool.get_executor());
  auto done = asio::co_spawn(strand, body(), asio::use_future);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  done.get();
  pool.join();
}

TEST(WaitableQueue, ABoundedQueueKeepsTheNewestAndCountsWhatItDropped) {
  // Capacity 3 with five pushes: items 1 and 2 are pushed out, leaving 3, 4, 5. take_dropped
  // reports 2 once and then 0, since reading the count resets it.
  detail::WaitableQueue<int> queue(3);
  for (int i = 1; i <= 5; ++i) queue.push(i);
  EXPECT_EQ(queue.take_dropped(), 2u);
  EXPECT_EQ(queue.take_dropped(), 0u);
  queue.close();
  std::vector<int> kept;
  // The outer optional is empty when nothing is queued, and the inner one is empty once the closed
  // queue is drained; either ends the loop.
  while (auto item = queue.try_pop()) {
    if (!*item) break;
    kept.push_back(**item);
  }
  EXPECT_EQ(kept, (std::vector<int>{3, 4, 5}));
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
    // Pushed after close, so it must never reach the consumer; both final pops below see the end
    // instead.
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
      // The || operator cancels whichever side loses. Index 1 means the timer won and the pop was
      // cancelled. Any item that pop had claimed must still be delivered in a later round, which
      // the in-order check of all 200 items proves.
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

// Sets its flag when the coroutine frame that holds it is destroyed.
struct FrameGone {
  std::shared_ptr<std::atomic<bool>> flag;
  ~FrameGone() { *flag = true; }
};

// The coroutine suspends in pop with nothing queued. Destroying the io_context must destroy its
// frame, which sets the flag, without ever resuming it.
TEST(WaitableQueue, ContextDestroyedWhileWaitingDestroysTheWaiterAndDropsLaterPushes) {
  detail::WaitableQueue<int> queue;
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto io = std::make_unique<asio::io_context>();
  asio::co_spawn(
      asio::make_strand(*io),
      [&queue, gone]() -> asio::awaitable<void> {
        FrameGone guard{gone};
        co_await queue.pop();
        ADD_FAILURE() << "resumed after its context was destroyed";
      },
      asio::detached);
  io->poll();  // runs the coroutine up to its wait
  EXPECT_FALSE(*gone);
  io.reset();
  EXPECT_TRUE(*gone) << "the waiting coroutine outlived its context";
  // With the waiter gone, this push must find nothing to post to.
  queue.push(1);  // must not touch the destroyed context
  queue.close();
}

TEST(RequestAsync, ContextDestroyedWithARequestInFlightDropsTheLateCompletion) {
  // A server that accepts the connection and never answers keeps the room's connect request in flight.
  asio::io_context listener_io;
  // Port 0 lets the kernel pick a free port, which is read back on the next line.
  asio::ip::tcp::acceptor acceptor(listener_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto io = std::make_unique<asio::io_context>();
  auto work = asio::make_work_guard(*io);
  std::thread worker([&] { io->run(); });
  asio::co_spawn(
      asio::make_strand(*io),
      [port, gone, started]() -> asio::awaitable<void> {
        FrameGone guard{gone};
        auto executor = co_await asio::this_coro::executor;
        *started = true;
        auto room = co_await Room::connect(executor, "ws://127.0.0.1:" + std::to_string(port), "token");
        ADD_FAILURE() << "resumed after its context was destroyed";
      },
      asio::detached);
  asio::ip::tcp::socket peer(listener_io);
  // Blocks until the library's connect reaches this socket, which can only happen after the
  // coroutine has set started.
  acceptor.accept(peer);  // the library is connecting: its request is in flight
  ASSERT_TRUE(*started);
  // Stopping and destroying the context while connect awaits its FFI completion must destroy the
  // waiting frame without resuming it.
  work.reset();
  io->stop();
  worker.join();
  io.reset();
  EXPECT_TRUE(*gone) << "the waiting coroutine outlived its context";
  // Failing the connection makes the library complete the request now, into nothing.
  peer.close();
  acceptor.close();
  // Gives the library time to deliver its late completion, so a crash from touching the destroyed
  // context would show up inside this test.
  std::this_thread::sleep_for(200ms);
}

}  // namespace
}  // namespace mv::livekit
