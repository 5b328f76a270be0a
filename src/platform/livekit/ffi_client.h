#pragma once
// The process-wide connection to LiveKit's native library (liblivekit_ffi.so).
//
// Facts about the library's protocol that callers rely on:
// - The library is initialised by its exported livekit_ffi_initialize(event callback, capture logs,
//   sdk name, sdk version), not by a request; once per process, shared by every room.
// - Requests and responses are FfiRequest/FfiResponse protobufs (proto2: every `required` field must be
//   set before sending). The response buffer belongs to the library until its handle is dropped;
//   request() copies it out and drops it.
// - Asynchronous requests answer at once with an async id; the completion arrives later as an FfiEvent
//   on the library's own thread, possibly before request() has returned. expect_callback() copes with
//   both orders.
// - Room events are held back by the library until ReadyForRoomEvent is sent for the room, so a room's
//   owner subscribes first and then sends it (Room does this).
// - Events that carry owned handles (tracks, participants, publications, data buffers, audio frames)
//   hand their ownership to us: each one must be dropped, or it leaks inside the library.
// - Callbacks and events run on the library's threads: handlers must be quick and must not block
//   (post onto an executor).
// - Buffers passed by pointer (audio frames, data payloads) must stay valid until the request's
//   completion arrives; the APM takes its frame size in bytes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ffi.pb.h"

namespace mv::livekit {

namespace proto = ::livekit::proto;

// An FFI handle id that this side owns; dropped on destruction.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(std::uint64_t id) : id_(id) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  ~OwnedHandle() { reset(); }

  std::uint64_t id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  // Drops the handle now (no-op when empty).
  void reset();

 private:
  std::uint64_t id_ = 0;
};

namespace detail {
// The library's entry points, resolved from `folder`/liblivekit_ffi.so without initialising it.
struct FfiLibrary {
  void* dl = nullptr;
  void (*initialize)(void (*)(const std::uint8_t*, std::size_t), bool, const char*, const char*) = nullptr;
  std::uint64_t (*request)(const std::uint8_t*, std::size_t, const std::uint8_t**, std::size_t*) = nullptr;
  bool (*drop_handle)(std::uint64_t) = nullptr;
};
[[nodiscard]] std::expected<FfiLibrary, std::string> load_ffi_library(const std::filesystem::path& folder);
}  // namespace detail

class FfiClient {
 public:
  // Loads the library from the running executable's folder and initialises it, once per process.
  // A missing or unusable library is an error value (the same text on every call).
  [[nodiscard]] static std::expected<FfiClient*, std::string> instance();

  using EventHandler = std::function<void(proto::FfiEvent&)>;

  // Unsubscribes on destruction; once it returns, the handler is no longer running or called.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    void reset();

   private:
    friend class FfiClient;
    Subscription(FfiClient* client, std::uint64_t key) : client_(client), key_(key) {}
    FfiClient* client_ = nullptr;
    std::uint64_t key_ = 0;
  };

  [[nodiscard]] std::expected<proto::FfiResponse, std::string> request(const proto::FfiRequest& request);
  // As request(), and `before_events` runs with the response before any further event is routed, so
  // the owner of a handle created by the request can subscribe to it without missing an event.
  [[nodiscard]] std::expected<proto::FfiResponse, std::string> request(
      const proto::FfiRequest& request, const std::function<void(const proto::FfiResponse&)>& before_events);

  // Calls `handler` once with the completion event of `async_id`, on the library's thread, or at
  // once on this thread when the completion has already arrived.
  void expect_callback(std::uint64_t async_id, std::function<void(proto::FfiEvent&)> handler);

  // Room events of one room handle / audio stream events of one stream handle, in delivery order.
  Subscription subscribe_room(std::uint64_t room_handle, EventHandler handler);
  Subscription subscribe_audio_stream(std::uint64_t stream_handle, EventHandler handler);

  bool drop_handle(std::uint64_t handle);

  FfiClient(const FfiClient&) = delete;
  FfiClient& operator=(const FfiClient&) = delete;

 private:
  struct Routes;
  explicit FfiClient(detail::FfiLibrary library);
  static void on_event(const std::uint8_t* data, std::size_t len);
  void route(proto::FfiEvent& event);
  Subscription subscribe(std::uint64_t kind, std::uint64_t handle, EventHandler handler);
  void unsubscribe(std::uint64_t key);

  detail::FfiLibrary library_;
  std::unique_ptr<Routes> routes_;
};

// Drops every owned handle that `event` carries (for events that nobody takes).
void drop_event_handles(FfiClient& ffi, const proto::FfiEvent& event);

}  // namespace mv::livekit
