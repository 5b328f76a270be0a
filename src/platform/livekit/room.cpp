/*
 * Joins a LiveKit room through the shared FfiClient and turns its room events into RoomEvent
 * values for the owner. The library thread calls State::on_event, which updates a mutex-guarded
 * map of remote participants and their subscribed tracks, then pushes onto a waitable queue that
 * next_event() pops. Each subscribed track has a TrackLife that runs its registered callbacks once
 * when the track ends: on unsubscribe, participant disconnect, resubscription of the same sid, end
 * of stream, disconnect() or destruction. Room and its coroutines share State through shared_ptr,
 * so awaited operations keep it alive after the Room goes.
 */
#include "platform/livekit/room.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/livekit/ffi_async.h"

namespace mv::livekit {

// One per remote identity; erasing the entry drops the participant's handle.
struct RemoteEntry {
  OwnedHandle handle;
  Attributes attributes;
  // Subscribed tracks by sid.
  std::map<std::string, std::shared_ptr<TrackLife>> tracks;
};

// The source is left with id 0, so its destructor withdraws nothing.
TrackLife::Watch::Watch(Watch&& other) noexcept
    : life_(std::move(other.life_)), id_(std::exchange(other.id_, 0)) {}

TrackLife::Watch& TrackLife::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    // Any callback this watch already registered is removed before it takes over the other's
    // registration.
    withdraw();
    life_ = std::move(other.life_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

TrackLife::Watch::~Watch() { withdraw(); }

// When the TrackLife is gone or end() has already moved the callbacks out, find fails and nothing
// is removed, so the callback may already have run.
void TrackLife::Watch::withdraw() {
  if (auto life = life_.lock(); life && id_ != 0) {
    std::function<void()> dropped;
    {
      std::lock_guard lock(life->mutex_);
      if (auto found = life->on_end_.find(id_); found != life->on_end_.end()) {
        dropped = std::move(found->second);
        life->on_end_.erase(found);
      }
    }
    // `dropped` is destroyed here, outside the lock: its captures may hold anything.
  }
  life_.reset();
  id_ = 0;
}

// Ids come from a counter, so each registration has its own key. weak_from_this needs the
// TrackLife to be held by a shared_ptr, as the make_shared in on_event ensures.
TrackLife::Watch TrackLife::on_end(std::function<void()> on_end) {
  std::unique_lock lock(mutex_);
  if (!ended_) {
    const std::uint64_t id = next_id_++;
    on_end_.emplace(id, std::move(on_end));
    return Watch(weak_from_this(), id);
  }
  // If the track has already ended, the callback runs at once on the caller's thread, outside the
  // lock, and the returned Watch is empty.
  lock.unlock();
  on_end();
  return Watch();
}

// ended_ is set under the same lock as the move, so a later on_end runs its callback at once
// instead of registering one that would never run. A second end() finds nothing to run.
void TrackLife::end() {
  std::unique_lock lock(mutex_);
  ended_ = true;
  auto callbacks = std::move(on_end_);
  // A moved-from container is valid but unspecified, so it is cleared to be certainly empty.
  on_end_.clear();
  lock.unlock();
  // Callbacks run outside the lock, so they may call on_end or withdraw on this TrackLife without
  // deadlocking.
  for (auto& [id, callback] : callbacks) {
    callback();
  }
}

std::size_t TrackLife::waiting() const {
  std::lock_guard lock(mutex_);
  return on_end_.size();
}

struct Room::State {
  explicit State(FfiClient& ffi) : ffi(ffi) {}
  ~State() {
    // Stop routing before any handle goes, so no event arrives for a dropped room.
    subscription.reset();
  }

  FfiClient& ffi;
  OwnedHandle room;
  OwnedHandle local_participant;
  std::string local_identity;
  // Stays empty when the join result carried no permission.
  std::optional<bool> can_publish;

  // Guards remotes, which the library thread writes while the owner reads remote_participants().
  mutable std::mutex mutex;
  std::map<std::string, RemoteEntry> remotes;

  // Touched only by the room's owner, one operation at a time.
  std::shared_ptr<AudioSource> source;
  OwnedHandle track;
  OwnedHandle publication;

  detail::WaitableQueue<RoomEvent> events;
  FfiClient::Subscription subscription;

  void on_event(const proto::RoomEvent& event);
  void end_all_tracks();
};

// The lives are collected under the lock and ended after it is released, because end() runs
// watcher callbacks that may call back into the room. Participants stay in the map; only their
// tracks are cleared.
void Room::State::end_all_tracks() {
  std::vector<std::shared_ptr<TrackLife>> ending;
  {
    std::lock_guard lock(mutex);
    for (auto& [identity, entry] : remotes) {
      for (auto& [sid, life] : entry.tracks) {
        ending.push_back(life);
      }
      entry.tracks.clear();
    }
  }
  for (auto& life : ending) {
    life->end();
  }
}

namespace {

Attributes attributes_of(const google::protobuf::RepeatedPtrField<proto::AttributesEntry>& entries) {
  Attributes attributes;
  for (const auto& entry : entries) {
    // Assignment means that when a key repeats, the last value wins.
    attributes[entry.key()] = entry.value();
  }
  return attributes;
}

Attributes attributes_of(const google::protobuf::Map<std::string, std::string>& entries) {
  return Attributes(entries.begin(), entries.end());
}

std::string disconnect_reason_text(proto::DisconnectReason reason) {
  const auto& name = proto::DisconnectReason_Name(reason);
  // An unknown enum value has no name, so 42 becomes "reason 42".
  return name.empty() ? "reason " + std::to_string(static_cast<int>(reason)) : name;
}

// Each picks the async id out of one request kind's immediate response, for request_async to match
// with its completion.
std::uint64_t connect_id(const proto::FfiResponse& r) { return r.connect().async_id(); }
std::uint64_t disconnect_id(const proto::FfiResponse& r) { return r.disconnect().async_id(); }
std::uint64_t publish_track_id(const proto::FfiResponse& r) { return r.publish_track().async_id(); }
std::uint64_t publish_data_id(const proto::FfiResponse& r) { return r.publish_data().async_id(); }
std::uint64_t set_attributes_id(const proto::FfiResponse& r) { return r.set_local_attributes().async_id(); }

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

// Runs on the library's thread. Every owned handle in an event is either wrapped in an OwnedHandle
// or dropped through drop_event_handles.
void Room::State::on_event(const proto::RoomEvent& event) {
  switch (event.message_case()) {
    case proto::RoomEvent::kParticipantConnected: {
      const auto& owned = event.participant_connected().info();
      ParticipantConnected out{owned.info().identity(), attributes_of(owned.info().attributes())};
      {
        std::lock_guard lock(mutex);
        // operator[] creates the entry or reuses it; a repeated connect replaces and drops the old
        // handle but keeps the tracks already subscribed.
        auto& entry = remotes[out.identity];
        entry.handle = OwnedHandle(owned.handle().id());
        entry.attributes = out.attributes;
      }
      events.push(std::move(out));
      break;
    }
    case proto::RoomEvent::kParticipantDisconnected: {
      ParticipantDisconnected out{event.participant_disconnected().participant_identity()};
      std::map<std::string, std::shared_ptr<TrackLife>> ending;
      {
        std::lock_guard lock(mutex);
        if (auto found = remotes.find(out.identity); found != remotes.end()) {
          // Tracks are moved out and erasing the entry drops the participant handle; the lives are
          // ended after the lock is released.
          ending = std::move(found->second.tracks);
          remotes.erase(found);
        }
      }
      for (auto& [sid, life] : ending) {
        life->end();
      }
      events.push(std::move(out));
      break;
    }
    case proto::RoomEvent::kTrackSubscribed: {
      const auto& subscribed = event.track_subscribed();
      const auto& info = subscribed.track().info();
      auto life = std::make_shared<TrackLife>();
      std::shared_ptr<TrackLife> replaced;
      {
        std::lock_guard lock(mutex);
        // This creates an entry for an identity not yet seen, with an empty handle and no
        // attributes.
        auto& slot = remotes[subscribed.participant_identity()].tracks[info.sid()];
        replaced = std::exchange(slot, life);
      }
      // A second subscription to the same sid replaces the slot, so the old life is ended and its
      // watchers stop.
      if (replaced) {
        replaced->end();
      }
      // The track handle's ownership and the shared life go into the RemoteAudioTrack; the map
      // keeps another reference to end it later.
      events.push(TrackSubscribed{
          subscribed.participant_identity(), info.sid(), info.kind() == proto::KIND_AUDIO,
          RemoteAudioTrack(OwnedHandle(subscribed.track().handle().id()), info.sid(), std::move(life)), info.muted()});
      break;
    }
    case proto::RoomEvent::kTrackUnsubscribed: {
      TrackUnsubscribed out{event.track_unsubscribed().participant_identity(), event.track_unsubscribed().track_sid()};
      std::shared_ptr<TrackLife> ending;
      {
        std::lock_guard lock(mutex);
        if (auto found = remotes.find(out.identity); found != remotes.end()) {
          if (auto track = found->second.tracks.find(out.track_sid); track != found->second.tracks.end()) {
            ending = std::move(track->second);
            found->second.tracks.erase(track);
          }
        }
      }
      if (ending) {
        ending->end();
      }
      events.push(std::move(out));
      break;
    }
    case proto::RoomEvent::kTrackMuted: {
      const auto& muted = event.track_muted();
      // An event is marked local when its identity equals the identity recorded at join.
      events.push(
          TrackMuted{muted.participant_identity(), muted.track_sid(), muted.participant_identity() == local_identity});
      break;
    }
    case proto::RoomEvent::kTrackUnmuted: {
      const auto& unmuted = event.track_unmuted();
      events.push(TrackUnmuted{unmuted.participant_identity(), unmuted.track_sid(),
                               unmuted.participant_identity() == local_identity});
      break;
    }
    case proto::RoomEvent::kParticipantAttributesChanged: {
      const auto& changed = event.participant_attributes_changed();
      // `attributes` carries the participant's complete map after the change.
      AttributesChanged out{changed.participant_identity(), changed.participant_identity() == local_identity,
                            attributes_of(changed.attributes())};
      {
        std::lock_guard lock(mutex);
        // Only known remote participants are updated; local changes and unknown identities are
        // only reported, not stored.
        if (auto found = remotes.find(out.identity); !out.is_local && found != remotes.end()) {
          found->second.attributes = out.attributes;
        }
      }
      events.push(std::move(out));
      break;
    }
    case proto::RoomEvent::kDataPacketReceived: {
      const auto& packet = event.data_packet_received();
      // Packets other than user data are skipped and produce no event.
      if (!packet.has_user()) {
        break;
      }
      const auto& buffer = packet.user().data();
      // The data buffer's handle is dropped when this case ends, after the payload has been copied
      // into a string.
      OwnedHandle handle(buffer.handle().id());
      DataReceived out;
      // An empty identity leaves out.identity at its default.
      if (!packet.participant_identity().empty()) {
        out.identity = packet.participant_identity();
      }
      const auto length = buffer.data().data_len();
      if (length != 0 && buffer.data().data_ptr() != 0) {
        out.payload.assign(reinterpret_cast<const char*>(buffer.data().data_ptr()), length);
      }
      if (packet.user().has_topic()) {
        out.topic = packet.user().topic();
      }
      out.reliable = packet.kind() == proto::KIND_RELIABLE;
      events.push(std::move(out));
      break;
    }
    case proto::RoomEvent::kDisconnected:
      events.push(Disconnected{disconnect_reason_text(event.disconnected().reason())});
      break;
    case proto::RoomEvent::kReconnected:
      events.push(Reconnected{});
      break;
    case proto::RoomEvent::kActiveSpeakersChanged: {
      const auto& identities = event.active_speakers_changed().participant_identities();
      events.push(ActiveSpeakers{{identities.begin(), identities.end()}});
      break;
    }
    // After end of stream every track watcher is told and the queue is closed, so pending and
    // later next_event() calls stop waiting.
    case proto::RoomEvent::kEos:
      end_all_tracks();
      events.close();
      break;
    default: {
      // drop_event_handles takes a whole FfiEvent, so the unhandled room event is copied into one
      // and its handles are released.
      proto::FfiEvent wrapper;
      *wrapper.mutable_room_event() = event;
      drop_event_handles(ffi, wrapper);
      break;
    }
  }
}

Room::Room(std::shared_ptr<State> state) : state_(std::move(state)) {}

Room::~Room() {
  // Unsubscribing first means on_event is no longer running or called, so nothing pushes or
  // refills tracks while they are ended. Closing the queue wakes a waiting next_event().
  state_->subscription.reset();
  state_->end_all_tracks();
  state_->events.close();
}

namespace {

asio::awaitable<std::expected<std::unique_ptr<Room>, std::string>> join(std::string url, std::string token) {
  auto ffi = FfiClient::instance();
  if (!ffi) {
    co_return failure(ffi.error());
  }
  proto::FfiRequest request;
  auto* connect = request.mutable_connect();
  connect->set_url(std::move(url));
  connect->set_token(std::move(token));
  // Auto-subscribe makes the library subscribe to remote tracks itself, which produces the
  // TrackSubscribed events above.
  connect->mutable_options()->set_auto_subscribe(true);
  connect->mutable_options()->set_dynacast(false);
  auto operation = detail::request_async(**ffi, std::move(request), connect_id);
  auto done = co_await std::move(operation);
  if (!done) {
    co_return failure(done.error());
  }
  const auto& callback = done->connect();
  if (callback.has_error()) {
    co_return failure(callback.error());
  }
  if (!callback.has_result()) {
    co_return failure("LiveKit gave no room");
  }
  const auto& result = callback.result();
  auto state = std::make_shared<Room::State>(**ffi);
  state->room = OwnedHandle(result.room().handle().id());
  state->local_participant = OwnedHandle(result.local_participant().handle().id());
  const auto& local = result.local_participant().info();
  state->local_identity = local.identity();
  if (local.has_permission()) {
    state->can_publish = local.permission().can_publish();
  }
  // Publications of participants present at join are not kept, so their handles are dropped at
  // once; the participant handles and attributes are stored.
  for (const auto& present : result.participants()) {
    for (const auto& publication : present.publications()) {
      (*ffi)->drop_handle(publication.handle().id());
    }
    const auto& info = present.participant().info();
    auto& entry = state->remotes[info.identity()];
    entry.handle = OwnedHandle(present.participant().handle().id());
    entry.attributes = attributes_of(info.attributes());
  }
  // The library holds the room's events back until we are ready for them.
  auto* raw = state.get();
  // Capturing a raw pointer keeps State from owning itself through its own subscription. The
  // subscription is reset in State's destructor before the room handle is dropped.
  state->subscription =
      (*ffi)->subscribe_room(state->room.id(), [raw](proto::FfiEvent& event) { raw->on_event(event.room_event()); });
  proto::FfiRequest ready;
  ready.mutable_ready_for_room_event()->set_room_handle(state->room.id());
  // On failure the local state is destroyed, which unsubscribes and drops the room and participant
  // handles.
  if (auto sent = (*ffi)->request(ready); !sent) {
    co_return failure(sent.error());
  }
  co_return std::make_unique<Room>(std::move(state));
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Room>, std::string>> Room::connect(asio::any_io_executor executor,
                                                                                 std::string url, std::string token) {
  // Runs join on the given executor, so the caller's coroutine resumes with its result.
  auto operation = asio::co_spawn(executor, join(std::move(url), std::move(token)), asio::use_awaitable);
  co_return co_await std::move(operation);
}

std::optional<bool> Room::can_publish() const { return state_->can_publish; }

std::string Room::local_identity() const { return state_->local_identity; }

std::vector<Participant> Room::remote_participants() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Participant> out;
  out.reserve(state_->remotes.size());
  for (const auto& [identity, entry] : state_->remotes) {
    out.push_back(Participant{identity, entry.attributes});
  }
  return out;
}

asio::awaitable<std::expected<void, std::string>> Room::publish_audio_track(std::shared_ptr<AudioSource> source,
                                                                            std::string name) {
  // The copy keeps State alive across the await even if the Room is destroyed meanwhile.
  auto state = state_;
  if (!source) {
    co_return failure("no audio source to publish");
  }
  proto::FfiRequest create;
  create.mutable_create_audio_track()->set_name(name);
  create.mutable_create_audio_track()->set_source_handle(source->handle());
  auto created = state->ffi.request(create);
  if (!created) {
    co_return failure(created.error());
  }
  if (!created->has_create_audio_track()) {
    co_return failure("LiveKit did not create the audio track");
  }
  // If publishing fails, this handle goes out of scope and the created track is dropped.
  OwnedHandle track(created->create_audio_track().track().handle().id());

  proto::FfiRequest publish;
  auto* request = publish.mutable_publish_track();
  request->set_local_participant_handle(state->local_participant.id());
  request->set_track_handle(track.id());
  request->mutable_options()->set_source(proto::SOURCE_MICROPHONE);
  auto operation = detail::request_async(state->ffi, std::move(publish), publish_track_id);
  auto done = co_await std::move(operation);
  if (!done) {
    co_return failure(done.error());
  }
  const auto& callback = done->publish_track();
  if (callback.has_error()) {
    co_return failure(callback.error());
  }
  // Track, publication and source are stored only after success. A later successful publish
  // replaces them and drops the previous handles.
  state->publication = OwnedHandle(callback.publication().handle().id());
  state->track = std::move(track);
  state->source = std::move(source);
  co_return std::expected<void, std::string>();
}

asio::awaitable<std::expected<void, std::string>> Room::set_track_muted(bool muted) {
  auto state = state_;
  // Mute needs a track stored by a successful publish_audio_track().
  if (!state->track) {
    co_return failure("no published track to mute");
  }
  proto::FfiRequest request;
  request.mutable_local_track_mute()->set_track_handle(state->track.id());
  request.mutable_local_track_mute()->set_mute(muted);
  auto response = state->ffi.request(request);
  if (!response) {
    co_return failure(response.error());
  }
  co_return std::expected<void, std::string>();
}

asio::awaitable<std::expected<void, std::string>> Room::set_attributes(Attributes attributes) {
  auto state = state_;
  proto::FfiRequest request;
  auto* set = request.mutable_set_local_attributes();
  set->set_local_participant_handle(state->local_participant.id());
  // Every given attribute is sent in one request; an empty map sends none.
  for (const auto& [key, value] : attributes) {
    auto* entry = set->add_attributes();
    entry->set_key(key);
    entry->set_value(value);
  }
  auto operation = detail::request_async(state->ffi, std::move(request), set_attributes_id);
  auto done = co_await std::move(operation);
  if (!done) {
    co_return failure(done.error());
  }
  if (done->set_local_attributes().has_error()) {
    co_return failure(done->set_local_attributes().error());
  }
  co_return std::expected<void, std::string>();
}

asio::awaitable<std::expected<void, std::string>> Room::publish_data(std::string payload, bool reliable,
                                                                     std::optional<std::string> topic) {
  auto state = state_;
  proto::FfiRequest request;
  auto* data = request.mutable_publish_data();
  data->set_local_participant_handle(state->local_participant.id());
  // The library reads the payload until the completion arrives, which may be after this coroutine is gone.
  auto bytes = std::make_shared<const std::string>(std::move(payload));
  data->set_data_ptr(reinterpret_cast<std::uint64_t>(bytes->data()));
  data->set_data_len(bytes->size());
  data->set_reliable(reliable);
  if (topic) {
    data->set_topic(*topic);
  }
  auto operation = detail::request_async(state->ffi, std::move(request), publish_data_id, std::move(bytes));
  auto done = co_await std::move(operation);
  if (!done) {
    co_return failure(done.error());
  }
  if (done->publish_data().has_error()) {
    co_return failure(done->publish_data().error());
  }
  co_return std::expected<void, std::string>();
}

// The completion's outcome is ignored: tracks are ended and the queue is closed whether or not the
// disconnect succeeded.
asio::awaitable<void> Room::disconnect() {
  auto state = state_;
  proto::FfiRequest request;
  request.mutable_disconnect()->set_room_handle(state->room.id());
  request.mutable_disconnect()->set_reason(proto::CLIENT_INITIATED);
  auto operation = detail::request_async(state->ffi, std::move(request), disconnect_id);
  co_await std::move(operation);
  state->end_all_tracks();
  state->events.close();
}

asio::awaitable<std::optional<RoomEvent>> Room::next_event() {
  // Keep the state alive across the wait even if the room object goes meanwhile.
  auto state = state_;
  co_return co_await state->events.pop();
}

}  // namespace mv::livekit
