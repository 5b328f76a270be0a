#pragma once
// A joined LiveKit room: the local participant's operations and the room's event stream.
//
// The library subscribes to every remote track by itself (auto_subscribe). Events are queued without
// bound from the library's thread and read in order with next_event(); the participant table behind
// remote_participants() and the attribute maps of the events is updated as each event is queued.
//
// Compiler note for callers (GCC 12): inside a coroutine, do not build a braced temporary or a lambda
// with owning captures within a co_await expression (e.g. `co_await room.set_attributes({{"f", x}})`
// does not compile, `co_await f(Struct{...})` destroys the temporary twice); make it a named local
// first and pass that.
#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/livekit/audio_source.h"
#include "platform/livekit/ffi_client.h"

namespace mv::livekit {

using Attributes = std::map<std::string, std::string>;

struct Participant {
  std::string identity;
  Attributes attributes;
};

// Ends the audio streams of one subscribed track when the room reports the track gone (unsubscribed,
// its participant left, or the room closed): the library itself keeps such streams open.
class TrackLife : public std::enable_shared_from_this<TrackLife> {
 public:
  // One wait for the end; dropping it withdraws the wait and frees its callback, so a track whose
  // stream is opened and closed again and again keeps only the waits of its open streams.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class TrackLife;
    Watch(std::weak_ptr<TrackLife> life, std::uint64_t id) : life_(std::move(life)), id_(id) {}
    void withdraw();
    std::weak_ptr<TrackLife> life_;
    std::uint64_t id_ = 0;
  };

  // Runs `on_end` when the track ends, as long as the returned watch lives; at once (with an empty
  // watch) when the track has already ended. The TrackLife must be owned by a shared_ptr.
  [[nodiscard]] Watch on_end(std::function<void()> on_end);
  void end();
  // The waits that are registered and have not run yet.
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  bool ended_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> on_end_;
};

// A subscribed remote track, owned: open it as an AudioStream while the value lives.
class RemoteAudioTrack {
 public:
  RemoteAudioTrack() = default;
  RemoteAudioTrack(OwnedHandle handle, std::string sid, std::shared_ptr<TrackLife> life = nullptr)
      : handle_(std::move(handle)), sid_(std::move(sid)), life_(std::move(life)) {}
  std::uint64_t handle() const { return handle_.id(); }
  const std::string& sid() const { return sid_; }
  const std::shared_ptr<TrackLife>& life() const { return life_; }

 private:
  OwnedHandle handle_;
  std::string sid_;
  std::shared_ptr<TrackLife> life_;
};

struct ParticipantConnected {
  std::string identity;
  Attributes attributes;
};
struct ParticipantDisconnected {
  std::string identity;
};
struct TrackSubscribed {
  std::string identity;
  std::string track_sid;
  bool is_audio = false;
  RemoteAudioTrack track;
  // The publisher had the track muted when it was subscribed (no TrackMuted follows).
  bool muted = false;
};
struct TrackUnsubscribed {
  std::string identity;
  std::string track_sid;
};
struct TrackMuted {
  std::string identity;
  std::string track_sid;
  bool is_local = false;
};
struct TrackUnmuted {
  std::string identity;
  std::string track_sid;
  bool is_local = false;
};
// `attributes` is the participant's complete current map, not only the changed keys, as the
// library holds it when it passes the event on (a later change may already be in it). The local
// participant's own map is reported too, once the server has applied an update of it.
struct AttributesChanged {
  std::string identity;
  bool is_local = false;
  Attributes attributes;
};
// `payload` is the raw bytes; `identity` is absent for messages without a sending participant.
struct DataReceived {
  std::optional<std::string> identity;
  std::string payload;
  std::optional<std::string> topic;
  bool reliable = false;
};
struct Disconnected {
  std::string reason;
};
// The connection came back after a loss; the library has published the local track
// again by now.
struct Reconnected {};
// The participants the server now hears speaking, from the audio levels their tracks
// carry (the local one among them when it speaks).
struct ActiveSpeakers {
  std::vector<std::string> identities;
};

using RoomEvent = std::variant<ParticipantConnected, ParticipantDisconnected, TrackSubscribed, TrackUnsubscribed,
                               TrackMuted, TrackUnmuted, AttributesChanged, DataReceived, Disconnected,
                               Reconnected, ActiveSpeakers>;

class Room {
 public:
  struct State;

  // Joins with the client's default options (auto-subscribe on). Never blocks the caller's thread.
  [[nodiscard]] static asio::awaitable<std::expected<std::unique_ptr<Room>, std::string>> connect(asio::any_io_executor executor,
                                                                                    std::string url, std::string token);

  // Leaves the room's handles to the library (which closes the connection); call disconnect() first
  // to leave cleanly and wait for it.
  ~Room();
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // The local participant's publish right as the server granted it at joining; absent when the server
  // sent no permission.
  std::optional<bool> can_publish() const;
  std::string local_identity() const;
  std::vector<Participant> remote_participants() const;

  // Creates a local audio track named `name` from the source and publishes it as a microphone track.
  // At most one published track per room; publishing again replaces the kept track handle.
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> publish_audio_track(std::shared_ptr<AudioSource> source,
                                                                        std::string name);
  // Mutes or unmutes the published track (remote sides get TrackMuted / TrackUnmuted). Error when no
  // track is published.
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> set_track_muted(bool muted);
  // Needs the token grant canUpdateOwnMetadata; without it the server rejects the update.
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> set_attributes(Attributes attributes);
  // To every participant of the room.
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> publish_data(std::string payload, bool reliable,
                                                                 std::optional<std::string> topic);
  // Leaves the room and waits for the library to confirm; the event stream then ends.
  asio::awaitable<void> disconnect();

  // The next event, or nullopt once the stream has ended (the room closed). One reader at a time;
  // cancellable (an event is never lost by a cancelled wait).
  asio::awaitable<std::optional<RoomEvent>> next_event();

  explicit Room(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mv::livekit
