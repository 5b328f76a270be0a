#include "voice/channel_task.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "platform/livekit/audio_source.h"
#include "platform/livekit/ffi_client.h"
#include "platform/livekit/room.h"
#include "voice/attribute_updates.h"
#include "voice/attributes.h"
#include "voice/channel_speakers.h"
#include "voice/hub_shared.h"
#include "voice/key_message.h"
#include "voice/receive_task.h"

namespace mv::voice {

namespace lk = mv::livekit;

std::expected<void, std::string> channel_layer_ready() {
  auto client = lk::FfiClient::instance();
  if (!client) return std::unexpected(client.error());
  return {};
}

// No queue in the source: the capture thread already paces the blocks at the
// microphone's clock, and a queued source adds its fill to every transmission and,
// with nothing to send, keeps the encoder busy with silence while the station idles.
constexpr std::uint32_t kSourceQueueMs = 0;

// How long a channel stays in its room after its key-off before it leaves. A listener
// drops a departed station at once, with the voice it still holds and the squelch tail
// due after that voice, so the departure must not overtake them. From the key-off to the
// listener's tail (its jitter buffer and its speaker queue drained) took at most 160 ms
// on an idle machine and 370 ms with three busy loops per core.
constexpr auto kLeaveAfterKeyOff = std::chrono::milliseconds(400);

std::shared_ptr<lk::AudioSource> make_channel_source() {
  auto source = lk::AudioSource::create(48000, 1, kSourceQueueMs);
  if (!source) return nullptr;
  return *source;
}

std::string track_key(std::uint64_t generation, const std::string& track_sid) {
  return std::to_string(generation) + ":" + track_sid;
}

std::string track_key_prefix(std::uint64_t generation) { return std::to_string(generation) + ":"; }

namespace {

// Where the children of a channel task report an error that ended them. Lives on the
// task's strand; shared, because a child may finish after the task is gone.
struct ChildFailure {
  std::exception_ptr error;
  std::function<void()> wake;  // wakes the task's serve loop; empty once the task ends
};

// A room operation whose failure the channel absorbs: counted, and logged on request,
// never with the room token.
void absorb_failure(Diagnostics& diagnostics, std::string_view what, const std::expected<void, std::string>& result,
                    std::string_view token) {
  if (!result) diagnostics.note(Failure::RoomOperation, what, redact(result.error(), token));
}

// The station's attributes on their way to the room, and what sending them needs. Lives
// on the task's strand; shared, because an update may finish after the task is gone.
struct AttributeSender {
  AttributeUpdates updates;
  asio::any_io_executor executor;
  std::shared_ptr<lk::Room> room;
  std::shared_ptr<Diagnostics> diagnostics;
  std::string token;
  std::shared_ptr<ChildFailure> failure;
};

// A task the channel task starts on its own strand (receive tasks, the event pump).
struct ChildTask {
  std::shared_ptr<asio::cancellation_signal> signal = std::make_shared<asio::cancellation_signal>();
  std::shared_ptr<bool> done = std::make_shared<bool>(false);

  // on_done runs on the strand when the task has finished (not when it is dropped
  // by the runtime's stop). An error that ends the task goes to `failure`, first one
  // wins. An abortable task gets a cancellation slot.
  template <typename Awaitable>
  static ChildTask spawn(const asio::any_io_executor& executor, Awaitable task, bool abortable,
                         std::shared_ptr<ChildFailure> failure, std::function<void()> on_done = {}) {
    ChildTask child;
    auto completion = [signal = child.signal, done = child.done, failure = std::move(failure),
                       on_done = std::move(on_done)](std::exception_ptr error) {
      *done = true;
      if (error && !failure->error) {
        failure->error = error;
        if (failure->wake) failure->wake();
      }
      if (on_done) on_done();
    };
    if (abortable) {
      asio::co_spawn(executor, std::move(task),
                     asio::bind_cancellation_slot(child.signal->slot(), std::move(completion)));
    } else {
      asio::co_spawn(executor, std::move(task), std::move(completion));
    }
    return child;
  }

  // Call on the strand the task runs on.
  void abort() const {
    if (!*done) signal->emit(asio::cancellation_type::terminal);
  }
};

class ChannelTask {
 public:
  explicit ChannelTask(ChannelLaunch launch)
      : launch_(std::move(launch)), shared_(*launch_.shared), speakers_(*shared_.mixer, launch_.name) {
    child_failure_->wake = [this] { launch_.commands.wake(); };
  }
  ~ChannelTask() { child_failure_->wake = nullptr; }

  // After an error escaped the task: leave the room as any ending does, and report
  // the channel failed if it is still the registered one.
  asio::awaitable<void> fail(std::exception_ptr error) {
    note_error("channel task", error);
    failed_ = true;
    co_await end();
  }

  asio::awaitable<void> run() {
    executor_ = co_await asio::this_coro::executor;
    auto joined = co_await lk::Room::connect(executor_, launch_.url, launch_.token);
    if (!joined) {
      if (shared_.unregister_connection(launch_.name, launch_.generation)) {
        shared_.raise(hub_event::ChannelFailed{launch_.name});
      }
      co_return;
    }
    room_ = std::shared_ptr<lk::Room>(std::move(*joined));
    attribute_sender_->executor = executor_;
    attribute_sender_->room = room_;
    attribute_sender_->diagnostics = shared_.diagnostics;
    attribute_sender_->token = launch_.token;
    attribute_sender_->failure = child_failure_;
    if (!shared_.is_registered_connection(launch_.name, launch_.generation)) {
      co_await room_->disconnect();
      co_return;
    }
    publish_right_ = room_->can_publish().value_or(true);
    for (const auto& participant : room_->remote_participants()) {
      read_attributes(*shared_.mixer, launch_.name, participant.identity, participant.attributes);
    }
    shared_.raise(hub_event::ChannelConnected{launch_.name});

    pump_exit_.emplace(executor_);
    pump_ = ChildTask::spawn(executor_, pump_events(this), false, child_failure_, [this] { pump_exit_->cancel(); });
    pump_started_ = true;
    co_await serve();
    if (child_failure_->error) {
      co_await fail(child_failure_->error);
    } else {
      co_await end();
    }
  }

 private:
  // Reads the room's events into the task's own queue and wakes the task, so that
  // commands and events are served one at a time from a single wait and no event is
  // lost to a wait that another source won. Runs on the task's strand; the task
  // waits for it before ending.
  static asio::awaitable<void> pump_events(ChannelTask* task) {
    for (;;) {
      std::optional<lk::RoomEvent> event = co_await task->room_->next_event();
      if (!event) break;
      task->events_.push_back(std::move(*event));
      task->launch_.commands.wake();
    }
    task->event_stream_ended_ = true;
    task->launch_.commands.wake();
  }

  // Serves one thing at a time until the queue closes, the event stream ends or the
  // room reports its disconnection. When both sources have work they take turns, so
  // neither can hold the other up.
  asio::awaitable<void> serve() {
    bool commands_first = false;
    for (;;) {
      if (child_failure_->error) co_return;
      commands_first = !commands_first;
      if (commands_first) {
        if (auto command = launch_.commands.try_receive()) {
          co_await handle_command(std::move(*command));
          continue;
        }
      }
      if (!events_.empty()) {
        lk::RoomEvent event = std::move(events_.front());
        events_.pop_front();
        if (std::holds_alternative<lk::Disconnected>(event)) {
          disconnected_ = true;
          co_return;
        }
        if (std::holds_alternative<lk::Reconnected>(event)) {
          attribute_sender_->updates.forget_held();
          co_await restate_key();
          continue;
        }
        co_await stop_receive_tasks_for(event);
        handle_event(event);
        continue;
      }
      if (event_stream_ended_) co_return;
      if (auto command = launch_.commands.try_receive()) {
        co_await handle_command(std::move(*command));
        continue;
      }
      if (launch_.commands.finished()) co_return;
      co_await launch_.commands.wait_ready();
    }
  }

  asio::awaitable<void> end() {
    launch_.keyed->store(false);
    attribute_sender_->updates.close();
    for (const auto& receiver : receive_tasks_) receiver.task.abort();
    if (room_) {
      co_await let_the_key_off_land();
      std::exception_ptr close_error;
      try {
        co_await room_->disconnect();
      } catch (...) {
        close_error = std::current_exception();
      }
      if (close_error) note_error("closing the room", close_error);
    }
    {
      shared_.mixer->clear_connection_speakers(launch_.name, track_key_prefix(launch_.generation));
    }
    if (shared_.unregister_connection(launch_.name, launch_.generation)) {
      if (failed_) {
        shared_.raise(hub_event::ChannelFailed{launch_.name});
      } else if (disconnected_) {
        shared_.raise(hub_event::ChannelClosed{launch_.name});
      }
    }
    // The pump refers to this task: it must have finished before the task ends. The
    // closed room ends its event stream, which ends the pump.
    while (pump_started_ && !*pump_.done) {
      pump_exit_->expires_at(asio::steady_timer::time_point::max());
      std::error_code ignored;
      co_await pump_exit_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

  // A station that leaves right after its key-off waits the rest of kLeaveAfterKeyOff
  // first, so that its listeners play out its voice and its tail before they hear it
  // has gone. A room that is already gone has nobody left to wait for.
  asio::awaitable<void> let_the_key_off_land() {
    if (!key_off_sent_at_ || disconnected_ || event_stream_ended_) co_return;
    asio::steady_timer grace(executor_, *key_off_sent_at_ + kLeaveAfterKeyOff);
    std::error_code ignored;
    co_await grace.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  void note_error(std::string_view what, std::exception_ptr error) {
    std::string text = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    shared_.diagnostics->note(Failure::TaskFailed, what, redact(text, launch_.token));
  }

  void absorb(std::string_view what, const std::expected<void, std::string>& result) {
    absorb_failure(*shared_.diagnostics, what, result, launch_.token);
  }

  // Commands.

  asio::awaitable<void> handle_command(ChannelCommand command) {
    if (auto* keyed = std::get_if<command::SetKeyed>(&command)) {
      co_await set_keyed(keyed->keyed);
    } else if (std::holds_alternative<command::Activate>(command)) {
      co_await activate();
    } else if (auto* set = std::get_if<command::SetAttributes>(&command)) {
      if (publish_right_) publish_attributes(std::move(set->attributes));
    } else if (auto* data = std::get_if<command::SendData>(&command)) {
      if (publish_right_) co_await send_data(std::move(data->text));
    }
  }

  asio::awaitable<void> send_data(std::string text) {
    const std::optional<bool> key = parse_key_message(text);
    absorb("publishing data", co_await room_->publish_data(std::move(text), true, std::nullopt));
    if (key) key_off_sent_at_ = *key ? std::nullopt : std::optional(asio::steady_timer::clock_type::now());
  }

  asio::awaitable<void> activate() {
    if (!track_published_ && publish_right_ && launch_.source) {
      // Named arguments: no temporary with a destructor inside a co_await expression.
      std::shared_ptr<lk::AudioSource> source = launch_.source;
      std::string name = "radio";
      auto published = co_await room_->publish_audio_track(std::move(source), std::move(name));
      if (published) {
        // Published muted: unmuted only while keyed.
        absorb("muting the track", co_await room_->set_track_muted(true));
        track_published_ = true;
      } else {
        absorb("publishing the track", published);
      }
    }
    AttributeMap attributes;
    {
      MutexLock lock(shared_.attributes_mutex);
      attributes = shared_.attributes;
    }
    if (publish_right_ && !attributes.empty()) publish_attributes(std::move(attributes));
    if (shared_.transmitting.load() && shared_.transmit_channel() == launch_.name && track_published_) {
      co_await go_on_air();
      launch_.keyed->store(true);
    }
  }

  // Hands the map to the attribute updates without waiting for the room: it goes out now,
  // or once the update in flight has landed if no later map replaces it first.
  void publish_attributes(AttributeMap attributes) {
    send_attribute_update(attribute_sender_, attribute_sender_->updates.offer(std::move(attributes)));
  }

  // Starts the update, if there is one, beside the serving of commands and events: the
  // room client may take seconds to answer it.
  static void send_attribute_update(const std::shared_ptr<AttributeSender>& sender,
                                    std::optional<AttributeSend> update) {
    if (!update) return;
    ChildTask::spawn(sender->executor, await_attribute_update(sender, std::move(*update)), false, sender->failure);
  }

  // Sends one update and waits for the room client's answer. It holds what it uses rather
  // than the task, which may end meanwhile.
  static asio::awaitable<void> await_attribute_update(std::shared_ptr<AttributeSender> sender, AttributeSend update) {
    const auto result = co_await sender->room->set_attributes(std::move(update.attributes));
    auto answer = sender->updates.answered(update.id, result.has_value());
    if (answer.decides) absorb_failure(*sender->diagnostics, "publishing attributes", result, sender->token);
    send_attribute_update(sender, std::move(answer.next));
  }

  // A station that is already keyed when its track becomes ready: its key-on message,
  // then the voice.
  asio::awaitable<void> go_on_air() {
    std::string key_on(kKeyOnMessage);
    co_await send_data(std::move(key_on));
    absorb("unmuting the track", co_await room_->set_track_muted(false));
  }

  // After the library's own reconnection the server holds a new publication of the
  // track, muted as the old one was when the connection dropped: a key pressed or
  // released meanwhile never reached it. A keyed station says so again.
  asio::awaitable<void> restate_key() {
    if (!track_published_) co_return;
    const bool keyed = launch_.keyed->load();
    absorb("muting the track", co_await room_->set_track_muted(true));
    if (keyed) co_await go_on_air();
  }

  asio::awaitable<void> set_keyed(bool keyed) {
    if (track_published_) absorb(keyed ? "unmuting the track" : "muting the track", co_await room_->set_track_muted(!keyed));
    launch_.keyed->store(track_published_ && keyed);
  }

  // Room events.

  void handle_event(lk::RoomEvent& event) {
    auto& mixer = *shared_.mixer;
    const std::string& channel = launch_.name;
    if (auto* connected = std::get_if<lk::ParticipantConnected>(&event)) {
      read_attributes(mixer, channel, connected->identity, connected->attributes);
    } else if (auto* left = std::get_if<lk::ParticipantDisconnected>(&event)) {
      mixer.remove_speaker(channel, left->identity);
    } else if (auto* subscribed = std::get_if<lk::TrackSubscribed>(&event)) {
      if (subscribed->is_audio) start_receive_task(std::move(*subscribed));
    } else if (auto* unsubscribed = std::get_if<lk::TrackUnsubscribed>(&event)) {
      mixer.clear_speaker(channel, unsubscribed->identity, track_key(launch_.generation, unsubscribed->track_sid));
    } else if (auto* muted = std::get_if<lk::TrackMuted>(&event)) {
      if (!muted->is_local)
        speakers_.track_muted(muted->identity, track_key(launch_.generation, muted->track_sid), true);
    } else if (auto* unmuted = std::get_if<lk::TrackUnmuted>(&event)) {
      if (!unmuted->is_local)
        speakers_.track_muted(unmuted->identity, track_key(launch_.generation, unmuted->track_sid), false);
    } else if (auto* speaking = std::get_if<lk::ActiveSpeakers>(&event)) {
      speakers_.speaking(speaking->identities);
    } else if (auto* changed = std::get_if<lk::AttributesChanged>(&event)) {
      if (changed->is_local) {
        send_attribute_update(attribute_sender_, attribute_sender_->updates.reported(changed->attributes));
      } else {
        read_attributes(mixer, channel, changed->identity, changed->attributes);
      }
    } else if (auto* data = std::get_if<lk::DataReceived>(&event)) {
      if (data->identity) {
        // The markers are ASCII, and lossy UTF-8 decoding never alters ASCII bytes, so
        // the raw payload is searched as it stands.
        if (auto on = parse_key_message(data->payload)) speakers_.key_message(*data->identity, *on);
      }
    }
  }

  void start_receive_task(lk::TrackSubscribed subscribed) {
    std::erase_if(receive_tasks_, [](const ReceiveEntry& r) { return *r.task.done; });
    std::string key = track_key(launch_.generation, subscribed.track_sid);
    auto gate = speakers_.subscribed(executor_, subscribed.identity, key, subscribed.muted);
    ChildTask task = ChildTask::spawn(executor_,
                                      remote_audio_receive_task(shared_.mixer, shared_.hub_start, launch_.name,
                                                                subscribed.identity, key, std::move(subscribed.track),
                                                                shared_.diagnostics, gate),
                                      true, child_failure_);
    receive_tasks_.push_back(ReceiveEntry{std::move(task), subscribed.identity, std::move(key)});
  }

  // A departed participant's or an unsubscribed track's receive tasks are aborted
  // before the mixer hears of it, and the strand runs once, so that a frame whose
  // delivery was already queued is pushed now rather than after the speaker was
  // removed or cleared; the aborted tasks then end at their next wait.
  asio::awaitable<void> stop_receive_tasks_for(const lk::RoomEvent& event) {
    const auto* left = std::get_if<lk::ParticipantDisconnected>(&event);
    const auto* unsubscribed = std::get_if<lk::TrackUnsubscribed>(&event);
    if (left == nullptr && unsubscribed == nullptr) co_return;
    const std::string key = unsubscribed ? track_key(launch_.generation, unsubscribed->track_sid) : std::string();
    const auto matches = [&](const ReceiveEntry& receiver) {
      return left ? receiver.identity == left->identity : receiver.track_key == key;
    };
    bool aborted = false;
    for (const auto& receiver : receive_tasks_) {
      if (matches(receiver) && !*receiver.task.done) {
        receiver.task.abort();
        aborted = true;
      }
    }
    std::erase_if(receive_tasks_, matches);
    if (left) {
      speakers_.forget_identity(left->identity);
    } else {
      speakers_.forget_track(key);
    }
    if (aborted) co_await asio::post(executor_, asio::use_awaitable);
  }

  ChannelLaunch launch_;
  HubShared& shared_;
  ChannelSpeakers speakers_;
  asio::any_io_executor executor_;
  std::shared_ptr<lk::Room> room_;
  bool publish_right_ = false;
  bool track_published_ = false;
  bool disconnected_ = false;
  bool event_stream_ended_ = false;
  bool failed_ = false;
  bool pump_started_ = false;
  // When the last key message this task sent went out, if it was a key-off.
  std::optional<asio::steady_timer::time_point> key_off_sent_at_;
  std::shared_ptr<ChildFailure> child_failure_ = std::make_shared<ChildFailure>();
  std::shared_ptr<AttributeSender> attribute_sender_ = std::make_shared<AttributeSender>();
  std::deque<lk::RoomEvent> events_;
  ChildTask pump_;
  std::optional<asio::steady_timer> pump_exit_;
  struct ReceiveEntry {
    ChildTask task;
    std::string identity;
    std::string track_key;
  };
  std::vector<ReceiveEntry> receive_tasks_;
};

}  // namespace

asio::awaitable<void> channel_task(ChannelLaunch launch) {
  ChannelTask task(std::move(launch));
  std::exception_ptr error;
  try {
    co_await task.run();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_await task.fail(error);
}

void spawn_channel_task(ChannelLaunch launch) {
  auto runtime = launch.shared->runtime;
  launch.running = launch.shared->channel_tasks->start();
  // Whatever still escapes the task (an error while it was ending) ends it like a
  // failed connection.
  auto on_end = [shared = launch.shared, name = launch.name, generation = launch.generation](std::exception_ptr error) {
    if (!error) return;
    shared->diagnostics->note(Failure::TaskFailed, "channel task", "error while ending");
    if (shared->unregister_connection(name, generation)) shared->raise(hub_event::ChannelFailed{name});
  };
  runtime.spawn(channel_task(std::move(launch)), std::move(on_end));
}

}  // namespace mv::voice
