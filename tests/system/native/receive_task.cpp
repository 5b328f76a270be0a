// Drives the remote audio receive task against a real LiveKit server. A publisher sends
// a loud tone; two listeners each run the task on the subscribed track. The first
// must push the voice into its mixer and, when its room closes and the stream ends,
// clear the speaker and end. The second is cancelled the way a channel aborts its
// receive tasks: it must end at once, without an error and without touching the mixer.
//
// Usage: system_receive_task <url> <publisher token> <listener token> <second listener token>
// Prints "ok ..." lines and exits 0 on success; prints "fail: ..." and exits 1 otherwise.

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/livekit/audio_source.h"
#include "platform/livekit/room.h"
#include "voice/mixer.h"
#include "voice/receive_task.h"

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using mv::voice::HubClock;

struct Failure {
  std::string what;
};

asio::awaitable<void> sleep_for(HubClock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Sends a 440 Hz tone at a third of full scale, 10 ms at a time, until told to stop.
asio::awaitable<void> feed_tone(std::shared_ptr<mv::livekit::AudioSource> source,
                                std::shared_ptr<std::atomic<bool>> stop) {
  std::vector<std::int16_t> frame(480);
  std::size_t k = 0;
  auto next = HubClock::now();
  while (!*stop) {
    for (auto& s : frame) {
      const double phase = 2.0 * 3.141592653589793 * 440.0 * static_cast<double>(k++) / 48000.0;
      s = static_cast<std::int16_t>(std::lround(std::sin(phase) * 11000.0));
    }
    source->capture_frame(frame, 48000, 1, [](std::optional<std::string>) {});
    next += 10ms;
    asio::steady_timer timer(co_await asio::this_coro::executor, next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

struct Listener {
  std::unique_ptr<mv::livekit::Room> room;
  std::shared_ptr<mv::voice::SharedMixer> shared = std::make_shared<mv::voice::SharedMixer>();
  std::string identity;
  std::string track_key;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
  asio::cancellation_signal cancel;
};

// Waits for the publisher's audio track and starts the receive task on it, as the
// channel task does, with a cancellation slot the test can trigger.
asio::awaitable<void> start_receiving(Listener& listener, HubClock::time_point hub_start, int generation) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = HubClock::now() + 15s;
  while (listener.identity.empty()) {
    if (HubClock::now() > deadline) throw Failure{"no audio track subscribed"};
    auto event = co_await (listener.room->next_event() || sleep_for(1s));
    if (event.index() != 0) continue;
    auto& next = std::get<0>(event);
    if (!next) throw Failure{"listener room closed"};
    auto* subscribed = std::get_if<mv::livekit::TrackSubscribed>(&*next);
    if (subscribed == nullptr || !subscribed->is_audio) continue;
    listener.identity = subscribed->identity;
    listener.track_key = std::to_string(generation) + ":" + subscribed->track_sid;
    asio::co_spawn(executor,
                   mv::voice::remote_audio_receive_task(listener.shared, hub_start, "ch", listener.identity,
                                                        listener.track_key, std::move(subscribed->track),
                                                        std::make_shared<mv::voice::Diagnostics>(false),
                                                        std::make_shared<mv::voice::TrackGate>(executor, false)),
                   asio::bind_cancellation_slot(listener.cancel.slot(),
                                                [done = listener.done, error = listener.error](std::exception_ptr e) {
                                                  *error = e;
                                                  *done = true;
                                                }));
  }
  std::printf("ok subscribed %s %s\n", listener.identity.c_str(), listener.track_key.c_str());
}

// Voice must arrive, stamped in the hub's time base, and count as voice activity.
asio::awaitable<void> expect_voice(Listener& listener, HubClock::time_point hub_start) {
  const auto deadline = HubClock::now() + 15s;
  for (;;) {
    {
      std::lock_guard lock(listener.shared->mutex);
      auto& mixer = listener.shared->mixer;
      auto room = mixer.rooms.find("ch");
      if (room != mixer.rooms.end() && room->second.contains(listener.identity)) {
        const auto& speaker = room->second.at(listener.identity);
        const double now_ms = mv::voice::millis_since(hub_start, HubClock::now());
        if (speaker.track_key != listener.track_key) throw Failure{"speaker has track key " + speaker.track_key};
        if (speaker.samples.size() > mv::voice::kSpeakerFifoCap) throw Failure{"FIFO above its cap"};
        if (mixer.render_clock > now_ms) throw Failure{"render clock ahead of the hub clock"};
        if (speaker.active_until > 0.0 && !speaker.samples.empty()) {
          std::printf("ok voice %s active_until=%.1f render_clock=%.1f queued=%zu\n", listener.track_key.c_str(),
                      speaker.active_until, mixer.render_clock, speaker.samples.size());
          co_return;
        }
      }
    }
    if (HubClock::now() > deadline) throw Failure{"no voice reached the mixer"};
    if (*listener.done) throw Failure{"task ended while the track was live"};
    co_await sleep_for(20ms);
  }
}

asio::awaitable<void> wait_done(Listener& listener, const char* what) {
  const auto deadline = HubClock::now() + 20s;
  while (!*listener.done) {
    if (HubClock::now() > deadline) throw Failure{what};
    co_await sleep_for(20ms);
  }
  if (*listener.error) throw Failure{std::string("task failed: ") + what};
}

asio::awaitable<int> scenario(std::string url, std::string publisher_token, std::string first_token,
                              std::string second_token) {
  auto executor = co_await asio::this_coro::executor;
  const auto hub_start = HubClock::now();

  Listener first;
  Listener second;
  for (auto [listener, token] : {std::pair{&first, &first_token}, std::pair{&second, &second_token}}) {
    auto room = co_await mv::livekit::Room::connect(executor, url, *token);
    if (!room) throw Failure{"listener connect: " + room.error()};
    listener->room = std::move(*room);
  }
  auto publisher = co_await mv::livekit::Room::connect(executor, url, publisher_token);
  if (!publisher) throw Failure{"publisher connect: " + publisher.error()};
  auto source = mv::livekit::AudioSource::create(48000, 1, 100);
  if (!source) throw Failure{"audio source: " + source.error()};
  if (auto published = co_await (*publisher)->publish_audio_track(*source, "radio"); !published) {
    throw Failure{"publish: " + published.error()};
  }
  auto stop_tone = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(executor, feed_tone(*source, stop_tone), asio::detached);

  co_await start_receiving(first, hub_start, 1);
  co_await start_receiving(second, hub_start, 7);
  co_await expect_voice(first, hub_start);
  co_await expect_voice(second, hub_start);

  // Aborted: ends without an error and leaves the mixer as it was.
  std::size_t queued = 0;
  {
    std::lock_guard lock(second.shared->mutex);
    queued = second.shared->mixer.rooms["ch"][second.identity].samples.size();
  }
  second.cancel.emit(asio::cancellation_type::terminal);
  co_await wait_done(second, "aborted task did not end");
  {
    std::lock_guard lock(second.shared->mutex);
    const auto& speaker = second.shared->mixer.rooms["ch"][second.identity];
    if (speaker.samples.empty() || speaker.samples.size() < queued) throw Failure{"aborted task cleared the speaker"};
  }
  std::printf("ok aborted\n");

  // The stream ends with the room: the speaker is cleared and the task ends.
  co_await first.room->disconnect();
  co_await wait_done(first, "task did not end after its stream ended");
  {
    std::lock_guard lock(first.shared->mutex);
    const auto& speaker = first.shared->mixer.rooms["ch"][first.identity];
    if (!speaker.samples.empty()) throw Failure{"speaker still has queued voice"};
    if (speaker.key_on) throw Failure{"speaker still keyed"};
  }
  std::printf("ok cleared\n");

  *stop_tone = true;
  co_await second.room->disconnect();
  co_await (*publisher)->disconnect();
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <url> <publisher token> <listener token> <second listener token>\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  asio::io_context io;
  int result = 1;
  asio::co_spawn(io, scenario(argv[1], argv[2], argv[3], argv[4]), [&](std::exception_ptr error, int value) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const Failure& failure) {
        std::printf("fail: %s\n", failure.what.c_str());
      } catch (const std::exception& e) {
        std::printf("fail: %s\n", e.what());
      }
    } else {
      result = value;
    }
    io.stop();
  });
  io.run();
  std::fflush(stdout);
  return result;
}
