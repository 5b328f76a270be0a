// Two stations in one process talk through the real LiveKit server with the native layer: joining,
// attributes, data messages, a published track heard by the other side, muting and leaving.
// Configured by the environment (set by tests/system/test_livekit_layer.py):
//   MV_LK_URL, MV_LK_TOKEN_A, MV_LK_TOKEN_B (two identities in one room, both may publish),
//   MV_LK_TOKEN_LISTEN (a third identity without the publish right), MV_LK_DEAD_URL (nothing listens).
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <numbers>
#include <thread>

#include "platform/livekit/audio_source.h"
#include "platform/livekit/audio_stream.h"
#include "platform/livekit/room.h"

namespace mv::livekit {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Runs `body` on a two-thread pool (as the voice engine does) and waits for it, within a bound.
void run(std::function<asio::awaitable<void>(asio::any_io_executor)> body, std::chrono::seconds limit = 90s) {
  asio::thread_pool pool(2);
  auto strand = asio::make_strand(pool.get_executor());
  auto done = asio::co_spawn(strand, body(strand), asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) {
    // Coroutines still hold rooms on the pool's threads: end the process rather than hang.
    std::fprintf(stderr, "the scenario did not finish within %lld s\n", static_cast<long long>(limit.count()));
    std::_Exit(2);
  }
  done.get();
  pool.join();
}

// Gtest's ASSERT_* return from a void function; coroutines need co_return.
#define CO_ASSERT(condition, message)                 \
  do {                                                \
    if (!(condition)) {                               \
      ADD_FAILURE() << #condition << ": " << message; \
      co_return;                                      \
    }                                                 \
  } while (false)

asio::awaitable<bool> within(asio::awaitable<void> operation, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
  co_return result.index() == 0;
}

template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> operation, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 0) {
    co_return std::move(std::get<0>(result));
  }
  co_return std::nullopt;
}

// Reads events until one of kind E satisfies `match`, skipping others (each shown to `skipped`);
// nullopt on timeout or end.
template <class E, class Match>
asio::awaitable<std::optional<E>> expect_event(Room& room, Match match, std::chrono::milliseconds limit = 15s,
                                               std::function<void(const RoomEvent&)> skipped = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      co_return std::nullopt;
    }
    auto event = co_await within(room.next_event(), left);
    if (!event || !*event) {
      co_return std::nullopt;  // timed out, or the stream ended
    }
    if (auto* wanted = std::get_if<E>(&**event); wanted && match(*wanted)) {
      co_return std::move(*wanted);
    }
    if (skipped) skipped(**event);
  }
}

asio::awaitable<std::unique_ptr<Room>> join(asio::any_io_executor executor, const std::string& token) {
  auto room = co_await within(Room::connect(executor, env("MV_LK_URL"), token), 20s);
  EXPECT_TRUE(room.has_value()) << "connect timed out";
  if (!room) {
    co_return nullptr;
  }
  EXPECT_TRUE(room->has_value()) << room->error();
  co_return room->has_value() ? std::move(**room) : nullptr;
}

// Feeds a 440 Hz tone into the source in 10 ms frames, paced by the completions, until stopped.
void feed_tone(AudioSource& source, const std::atomic<bool>& stop) {
  std::size_t offset = 0;
  while (!stop) {
    std::vector<std::int16_t> frame(480);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      frame[i] = static_cast<std::int16_t>(
          10000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(offset + i) / 48000.0));
    }
    offset += frame.size();
    auto done = std::make_shared<std::promise<void>>();
    source.capture_frame(frame, 48000, 1, [done](std::optional<std::string>) { done->set_value(); });
    done->get_future().wait_for(50ms);
    std::this_thread::sleep_for(5ms);
  }
}

class Feeder {
 public:
  explicit Feeder(AudioSource& source) : thread_([this, &source] { feed_tone(source, stop_); }) {}
  ~Feeder() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST(LiveKitLayer, TwoStationsMeetSpeakAndLeave) {
  run([](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto a = co_await join(executor, env("MV_LK_TOKEN_A"));
    if (!a) co_return;
    auto b = co_await join(executor, env("MV_LK_TOKEN_B"));
    if (!b) co_return;
    EXPECT_EQ(a->can_publish(), std::optional<bool>(true));
    const auto a_id = a->local_identity();
    const auto b_id = b->local_identity();
    CO_ASSERT((a_id) != (b_id), "");

    // Joining: B finds A present; A is told that B arrived.
    auto present = b->remote_participants();
    CO_ASSERT((present.size()) == (1u), "");
    EXPECT_EQ(present[0].identity, a_id);
    auto arrived = co_await expect_event<ParticipantConnected>(*a, [&](auto& e) { return e.identity == b_id; });
    EXPECT_TRUE(arrived.has_value()) << "A never saw B join";

    // Attributes: the other side gets the complete map, also after a partial update.
    const Attributes first{{"f", "146520000"}, {"rb", "1"}};
    const Attributes second{{"f", "146525000"}};
    const Attributes merged{{"f", "146525000"}, {"rb", "1"}};
    auto set = co_await a->set_attributes(first);
    CO_ASSERT(set.has_value(), set.error());
    auto changed = co_await expect_event<AttributesChanged>(
        *b, [&](auto& e) { return e.identity == a_id && e.attributes.contains("rb"); });
    CO_ASSERT(changed.has_value(), "B never saw A's attributes");
    EXPECT_FALSE(changed->is_local);
    EXPECT_EQ(changed->attributes, first);
    set = co_await a->set_attributes(second);
    CO_ASSERT(set.has_value(), set.error());
    changed = co_await expect_event<AttributesChanged>(
        *b, [&](auto& e) { return e.identity == a_id && e.attributes.at("f") == "146525000"; });
    CO_ASSERT(changed.has_value(), "B never saw A's second update");
    EXPECT_EQ(changed->attributes, merged);
    present = b->remote_participants();
    CO_ASSERT((present.size()) == (1u), "");
    EXPECT_EQ(present[0].attributes, merged);

    // A reliable key message without topic, then one with a topic; payload bytes arrive unchanged.
    const std::string key_on = R"({"t":"key","on":true})";
    std::optional<DataReceived> data;
    for (int attempt = 0; attempt < 5 && !data; ++attempt) {
      auto sent = co_await a->publish_data(key_on, true, std::nullopt);
      EXPECT_TRUE(sent.has_value() || attempt < 4) << sent.error();
      data = co_await expect_event<DataReceived>(
          *b, [](auto&) { return true; }, 3s);
    }
    CO_ASSERT(data.has_value(), "B never got A's data message");
    EXPECT_EQ(data->identity, std::optional<std::string>(a_id));
    EXPECT_EQ(data->payload, key_on);
    EXPECT_EQ(data->topic, std::nullopt);
    EXPECT_TRUE(data->reliable);
    const std::string binary("\x00\xff{\"on\":false}", 14);
    auto sent = co_await a->publish_data(binary, true, std::string("radio"));
    CO_ASSERT(sent.has_value(), sent.error());
    data = co_await expect_event<DataReceived>(*b, [](auto&) { return true; });
    CO_ASSERT(data.has_value(), "");
    EXPECT_EQ(data->payload, binary);
    EXPECT_EQ(data->topic, std::optional<std::string>("radio"));

    // A publishes a track fed with a tone; B subscribes by itself and hears 48 kHz mono frames.
    auto source = AudioSource::create(48000, 1, 100);
    CO_ASSERT(source.has_value(), source.error());
    Feeder feeder(**source);
    auto published = co_await within(a->publish_audio_track(*source, "radio"), 15s);
    CO_ASSERT(published.has_value(), "publishing timed out");
    CO_ASSERT(published->has_value(), published->error());
    // The server may name A speaking before B has subscribed.
    const auto names_a = [&](const ActiveSpeakers& e) {
      return std::ranges::find(e.identities, a_id) != e.identities.end();
    };
    bool a_speaking = false;
    auto subscribed = co_await expect_event<TrackSubscribed>(
        *b, [&](auto& e) { return e.identity == a_id; }, 15s,
        [&](const RoomEvent& e) {
          if (auto* speakers = std::get_if<ActiveSpeakers>(&e)) a_speaking = names_a(*speakers);
        });
    CO_ASSERT(subscribed.has_value(), "B never subscribed to A's track");
    EXPECT_TRUE(subscribed->is_audio);
    EXPECT_EQ(subscribed->track.sid(), subscribed->track_sid);
    auto stream = AudioStream::open(subscribed->track, 48000, 1, 10);
    CO_ASSERT(stream.has_value(), stream.error());
    int frames = 0;
    int loud = 0;
    for (int i = 0; i < 300 && loud < 20; ++i) {
      auto frame = co_await within((*stream)->next_frame(), 5s);
      if (!frame || !*frame) {
        break;
      }
      ++frames;
      EXPECT_EQ((*frame)->size(), 480u);
      double energy = 0.0;
      for (auto s : **frame) energy += static_cast<double>(s) * s;
      if (std::sqrt(energy / 480.0) > 1000.0) ++loud;
    }
    // The server names A among the participants it hears speaking.
    if (!a_speaking) a_speaking = (co_await expect_event<ActiveSpeakers>(*b, names_a)).has_value();
    EXPECT_TRUE(a_speaking) << "B was never told that A speaks";
    feeder.stop();
    EXPECT_GT(frames, 0) << "no audio frames arrived";
    EXPECT_GE(loud, 20) << "the tone did not come through (" << frames << " frames)";

    // A receiver opens the track's stream again at every transmission: the track keeps a wait for
    // its end only for the stream still open.
    for (int reopen = 0; reopen < 20; ++reopen) {
      auto again = AudioStream::open(subscribed->track, 48000, 1, 10);
      CO_ASSERT(again.has_value(), again.error());
    }
    EXPECT_EQ(subscribed->track.life()->waiting(), 1u);

    // Muting is seen by the other side as track muted / unmuted on that track.
    auto muted = co_await a->set_track_muted(true);
    CO_ASSERT(muted.has_value(), muted.error());
    auto mute_seen = co_await expect_event<TrackMuted>(*b, [&](auto& e) { return e.identity == a_id; });
    CO_ASSERT(mute_seen.has_value(), "B never saw A's track muted");
    EXPECT_EQ(mute_seen->track_sid, subscribed->track_sid);
    EXPECT_FALSE(mute_seen->is_local);
    muted = co_await a->set_track_muted(false);
    CO_ASSERT(muted.has_value(), muted.error());
    auto unmute_seen = co_await expect_event<TrackUnmuted>(*b, [&](auto& e) { return e.identity == a_id; });
    EXPECT_TRUE(unmute_seen.has_value()) << "B never saw A's track unmuted";

    // A leaves: its own event stream ends, B sees it go and its audio stream ends.
    EXPECT_TRUE(co_await within(a->disconnect(), 10s)) << "A's disconnect timed out";
    auto after = co_await within(a->next_event(), 5s);
    bool ended = false;
    for (int i = 0; i < 50 && after; ++i) {
      if (!*after) {
        ended = true;
        break;
      }
      after = co_await within(a->next_event(), 5s);
    }
    EXPECT_TRUE(ended) << "A's event stream did not end after disconnecting";
    // A closed room answers further requests (with an error or not) instead of hanging.
    auto late = co_await within(a->publish_data(key_on, true, std::nullopt), 10s);
    EXPECT_TRUE(late.has_value()) << "publishing on a closed room did not answer";
    EXPECT_TRUE(co_await within(a->disconnect(), 10s)) << "a second disconnect did not answer";
    bool unsubscribed = false;
    bool gone = false;
    for (int i = 0; i < 100 && !(unsubscribed && gone); ++i) {
      auto event = co_await within(b->next_event(), 15s);
      if (!event || !*event) break;
      if (auto* e = std::get_if<TrackUnsubscribed>(&**event)) {
        unsubscribed = unsubscribed || (e->identity == a_id && e->track_sid == subscribed->track_sid);
      }
      if (auto* e = std::get_if<ParticipantDisconnected>(&**event)) {
        gone = gone || e->identity == a_id;
      }
    }
    EXPECT_TRUE(unsubscribed) << "B never saw A's track unsubscribed";
    EXPECT_TRUE(gone) << "B never saw A leave";
    EXPECT_TRUE(b->remote_participants().empty());
    bool stream_ended = false;
    for (int i = 0; i < 1000; ++i) {
      auto frame = co_await within((*stream)->next_frame(), 5s);
      if (!frame) break;
      if (!*frame) {
        stream_ended = true;
        break;
      }
    }
    EXPECT_TRUE(stream_ended) << "B's audio stream did not end after A left";
    EXPECT_TRUE(co_await within(b->disconnect(), 10s)) << "B's disconnect timed out";
  });
}

TEST(LiveKitLayer, PublishRightFollowsTheToken) {
  run([](asio::any_io_executor executor) -> asio::awaitable<void> {
    auto listener = co_await join(executor, env("MV_LK_TOKEN_LISTEN"));
    if (!listener) co_return;
    EXPECT_EQ(listener->can_publish(), std::optional<bool>(false));
    EXPECT_TRUE(co_await within(listener->disconnect(), 10s));
  });
}

TEST(LiveKitLayer, FailedJoinIsAnErrorValue) {
  struct Case {
    const char* name;
    std::string url;
    std::string token;
  };
  const std::vector<Case> cases{
      {"rejected token", env("MV_LK_URL"), "not-a-token"},
      {"no server listening", env("MV_LK_DEAD_URL"), env("MV_LK_TOKEN_A")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&c](asio::any_io_executor executor) -> asio::awaitable<void> {
      auto operation = Room::connect(executor, c.url, c.token);
      auto room = co_await within(std::move(operation), 30s);
      CO_ASSERT(room.has_value(), "connect did not answer in time");
      CO_ASSERT(!room->has_value(), "joined anyway");
      EXPECT_FALSE(room->error().empty());
    });
  }
}

}  // namespace
}  // namespace mv::livekit

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
