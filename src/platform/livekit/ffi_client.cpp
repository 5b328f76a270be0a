/*
 * Loads the LiveKit native library from the executable's folder and dispatches everything it sends
 * back. A single FfiClient is made on first use and kept for the process. Requests are serialized
 * protobufs answered synchronously, while events arrive on the library's threads through on_event
 * and route. Room and audio-stream events go to the one subscriber of their handle, or have their
 * handles dropped when there is none. Completion events go to the callback registered under their
 * async id, or are parked in `early` until it is registered. Both paths share Routes and its
 * recursive mutex.
 */
#include "platform/livekit/ffi_client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace mv::livekit {

namespace {

// Looked for only in the executable's own folder, not on the loader's search path.
constexpr const char* library_name = "liblivekit_ffi.so";
// These two kinds fill the low two bits of a route key (see route_key).
constexpr std::uint64_t room_route = 1;
constexpr std::uint64_t audio_stream_route = 2;

// The async id of a completion event, or 0 when the event is not a completion we route by id.
std::uint64_t async_id_of(const proto::FfiEvent& event) {
  // Only these completion kinds are dispatched by async id. Any other event that is neither a room
  // nor an audio-stream event is ignored by route.
  switch (event.message_case()) {
    case proto::FfiEvent::kConnect:
      return event.connect().async_id();
    case proto::FfiEvent::kDisconnect:
      return event.disconnect().async_id();
    case proto::FfiEvent::kDispose:
      return event.dispose().async_id();
    case proto::FfiEvent::kPublishTrack:
      return event.publish_track().async_id();
    case proto::FfiEvent::kUnpublishTrack:
      return event.unpublish_track().async_id();
    case proto::FfiEvent::kPublishData:
      return event.publish_data().async_id();
    case proto::FfiEvent::kCaptureAudioFrame:
      return event.capture_audio_frame().async_id();
    case proto::FfiEvent::kSetLocalMetadata:
      return event.set_local_metadata().async_id();
    case proto::FfiEvent::kSetLocalName:
      return event.set_local_name().async_id();
    case proto::FfiEvent::kSetLocalAttributes:
      return event.set_local_attributes().async_id();
    case proto::FfiEvent::kGetStats:
      return event.get_stats().async_id();
    default:
      return 0;
  }
}

std::expected<std::filesystem::path, std::string> executable_folder() {
  std::error_code error;
  // /proc/self/exe names the running binary, so this needs Linux procfs.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected("cannot find the running program's folder: " + error.message());
  }
  return exe.parent_path();
}

}  // namespace

// Called when an event has no subscriber. These events carry handles created for this side, and
// dropping them releases them. Other room event kinds are left as they are.
void drop_event_handles(FfiClient& ffi, const proto::FfiEvent& event) {
  if (event.has_audio_stream_event()) {
    const auto& stream = event.audio_stream_event();
    if (stream.has_frame_received()) {
      ffi.drop_handle(stream.frame_received().frame().handle().id());
    }
    return;
  }
  if (!event.has_room_event()) {
    return;
  }
  const auto& room = event.room_event();
  switch (room.message_case()) {
    case proto::RoomEvent::kParticipantConnected:
      ffi.drop_handle(room.participant_connected().info().handle().id());
      break;
    case proto::RoomEvent::kTrackPublished:
      ffi.drop_handle(room.track_published().publication().handle().id());
      break;
    case proto::RoomEvent::kTrackSubscribed:
      ffi.drop_handle(room.track_subscribed().track().handle().id());
      break;
    case proto::RoomEvent::kLocalTrackRepublished:
      ffi.drop_handle(room.local_track_republished().publication_handle());
      break;
    case proto::RoomEvent::kDataPacketReceived:
      // A packet without a user payload has no handle to drop.
      if (room.data_packet_received().has_user()) {
        ffi.drop_handle(room.data_packet_received().user().data().handle().id());
      }
      break;
    case proto::RoomEvent::kByteStreamOpened:
      ffi.drop_handle(room.byte_stream_opened().reader().handle().id());
      break;
    case proto::RoomEvent::kTextStreamOpened:
      ffi.drop_handle(room.text_stream_opened().reader().handle().id());
      break;
    case proto::RoomEvent::kDataTrackPublished:
      ffi.drop_handle(room.data_track_published().track().handle().id());
      break;
    default:
      break;
  }
}

struct FfiClient::Routes {
  // Held while an event is routed: a route is never removed while its handler runs, and
  // request(..., before_events) can hold routing back while it subscribes.
  std::recursive_mutex mutex;
  // One-shot: route erases a callback before running it.
  std::unordered_map<std::uint64_t, std::function<void(proto::FfiEvent&)>> callbacks;
  // Completions that arrived before their request's caller asked for them.
  std::unordered_map<std::uint64_t, proto::FfiEvent> early;
  // Keyed by route kind and handle; the value holds the subscription key and the handler.
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, EventHandler>> subscribers;
  // Reverse index from subscription key to route key, used by unsubscribe. An entry goes when a
  // newer subscription takes over its route.
  std::unordered_map<std::uint64_t, std::uint64_t> subscriber_of_key;
  // Keys are never reused, so a stale Subscription cannot remove a newer subscriber of the same
  // route.
  std::uint64_t next_key = 1;
};

namespace {
// Set once in instance(), before initialize, and never cleared in this file.
FfiClient* the_client = nullptr;

// Room handle 5 gives (5 << 2) | 1 = 21, and audio stream handle 5 gives 22, so the two kinds
// never share a key. No key is 0 while kind is 1 or 2.
std::uint64_t route_key(std::uint64_t kind, std::uint64_t handle) { return (handle << 2) | kind; }
}  // namespace

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  if (this != &other) {
    // Drops the handle held so far before taking over the other's, and leaves the source at 0.
    reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void OwnedHandle::reset() {
  if (id_ != 0) {
    // A handle exists only after the client was made, so the_client is set.
    if (the_client != nullptr) {
      the_client->drop_handle(id_);
    }
    id_ = 0;
  }
}

namespace detail {

std::expected<FfiLibrary, std::string> load_ffi_library(const std::filesystem::path& folder) {
  const auto path = folder / library_name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::unexpected("LiveKit native library not found: " + path.string());
  }
  // Clears any earlier error, so the text read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than on the
  // first call. RTLD_LOCAL keeps the library's symbols out of later lookups.
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char* text = dlerror();
    return std::unexpected("LiveKit native library cannot be loaded: " + std::string(text ? text : path.string()));
  }
  FfiLibrary library;
  library.dl = dl;
  library.initialize = reinterpret_cast<decltype(library.initialize)>(dlsym(dl, "livekit_ffi_initialize"));
  library.request = reinterpret_cast<decltype(library.request)>(dlsym(dl, "livekit_ffi_request"));
  library.drop_handle = reinterpret_cast<decltype(library.drop_handle)>(dlsym(dl, "livekit_ffi_drop_handle"));
  // All three entry points are required. If any is missing, the library is closed again.
  if (library.initialize == nullptr || library.request == nullptr || library.drop_handle == nullptr) {
    dlclose(dl);
    return std::unexpected("not a LiveKit native library (its entry points are missing): " + path.string());
  }
  return library;
}

}  // namespace detail

FfiClient::FfiClient(detail::FfiLibrary library) : library_(library), routes_(std::make_unique<Routes>()) {}

std::expected<FfiClient*, std::string> FfiClient::instance() {
  // Made once and never destroyed: the library's threads may call back until the process ends.
  static const std::expected<FfiClient*, std::string> client = []() -> std::expected<FfiClient*, std::string> {
    auto folder = executable_folder();
    if (!folder) {
      return std::unexpected(folder.error());
    }
    auto library = detail::load_ffi_library(*folder);
    if (!library) {
      return std::unexpected(library.error());
    }
    auto* made = new FfiClient(*library);
    // Set before initialize, so on_event finds the client even if the library calls back at once.
    the_client = made;
    // Logs are captured (and dropped) rather than printed by the library: its debug lines can
    // carry the signalling URL with the access token.
    library->initialize(&FfiClient::on_event, true, "cpp", "0.1.0");
    return made;
  }();
  return client;
}

void FfiClient::on_event(const std::uint8_t* data, std::size_t len) {
  // The buffer is the library's and valid only during this call.
  proto::FfiEvent event;
  // ParsePartial accepts events with missing required fields. An event that cannot be parsed is
  // dropped silently.
  if (the_client == nullptr || !event.ParsePartialFromArray(data, static_cast<int>(len))) {
    return;
  }
  the_client->route(event);
}

void FfiClient::route(proto::FfiEvent& event) {
  switch (event.message_case()) {
    case proto::FfiEvent::kLogs:
      return;
    case proto::FfiEvent::kPanic:
      std::fprintf(stderr, "LiveKit native library failed: %s\n", event.panic().message().c_str());
      return;
    default:
      break;
  }
  // A subscriber's handler runs with this mutex held. Because the mutex is recursive, the handler
  // may subscribe or unsubscribe, but it must not wait on another thread that needs routing.
  std::unique_lock lock(routes_->mutex);
  std::uint64_t key = 0;
  if (event.has_room_event()) {
    key = route_key(room_route, event.room_event().room_handle());
  } else if (event.has_audio_stream_event()) {
    key = route_key(audio_stream_route, event.audio_stream_event().stream_handle());
  }
  // key stays 0 only for events that are neither room nor audio-stream events.
  if (key != 0) {
    auto found = routes_->subscribers.find(key);
    if (found != routes_->subscribers.end()) {
      found->second.second(event);
    } else {
      drop_event_handles(*this, event);
    }
    return;
  }
  const auto async_id = async_id_of(event);
  if (async_id == 0) {
    return;
  }
  auto found = routes_->callbacks.find(async_id);
  if (found == routes_->callbacks.end()) {
    // Parked for expect_callback, which the caller can make only after request has returned the
    // async id. The library may finish before then.
    routes_->early.emplace(async_id, std::move(event));
    return;
  }
  // Moved out and erased before unlocking, so the completion runs once and without the mutex, and
  // may itself send new requests.
  auto handler = std::move(found->second);
  routes_->callbacks.erase(found);
  lock.unlock();
  handler(event);
}

std::expected<proto::FfiResponse, std::string> FfiClient::request(const proto::FfiRequest& request) {
  std::string bytes;
  // A request that lacks required fields is refused before anything reaches the library.
  if (!request.IsInitialized() || !request.SerializeToString(&bytes)) {
    return std::unexpected("LiveKit request is incomplete: " + request.InitializationErrorString());
  }
  const std::uint8_t* response_data = nullptr;
  std::size_t response_len = 0;
  const auto handle = library_.request(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                       &response_data, &response_len);
  if (handle == 0) {
    return std::unexpected(std::string("LiveKit request failed"));
  }
  proto::FfiResponse response;
  const bool parsed = response.ParsePartialFromArray(response_data, static_cast<int>(response_len));
  // The response buffer lives until its handle is dropped.
  library_.drop_handle(handle);
  if (!parsed) {
    return std::unexpected(std::string("LiveKit response cannot be read"));
  }
  return response;
}

std::expected<proto::FfiResponse, std::string> FfiClient::request(
    const proto::FfiRequest& request, const std::function<void(const proto::FfiResponse&)>& before_events) {
  // Holding the routing mutex across the request and before_events makes any event sent meanwhile
  // wait in route until the caller has subscribed. before_events runs only when the request
  // succeeded.
  std::lock_guard lock(routes_->mutex);
  auto response = this->request(request);
  if (response) {
    before_events(*response);
  }
  return response;
}

// Pairs with route: whichever side comes second runs the handler, exactly once. With a parked
// event the handler runs here, on the caller's thread, after unlocking.
void FfiClient::expect_callback(std::uint64_t async_id, std::function<void(proto::FfiEvent&)> handler) {
  std::unique_lock lock(routes_->mutex);
  auto early = routes_->early.find(async_id);
  if (early == routes_->early.end()) {
    routes_->callbacks.emplace(async_id, std::move(handler));
    return;
  }
  auto event = std::move(early->second);
  routes_->early.erase(early);
  lock.unlock();
  handler(event);
}

FfiClient::Subscription FfiClient::subscribe_room(std::uint64_t room_handle, EventHandler handler) {
  return subscribe(room_route, room_handle, std::move(handler));
}

FfiClient::Subscription FfiClient::subscribe_audio_stream(std::uint64_t stream_handle, EventHandler handler) {
  return subscribe(audio_stream_route, stream_handle, std::move(handler));
}

FfiClient::Subscription FfiClient::subscribe(std::uint64_t kind, std::uint64_t handle, EventHandler handler) {
  std::lock_guard lock(routes_->mutex);
  const auto route = route_key(kind, handle);
  const auto key = routes_->next_key++;
  // A new subscription replaces the old one on the same route. The old key's reverse entry goes,
  // so the replaced Subscription's later reset does nothing.
  if (auto old = routes_->subscribers.find(route); old != routes_->subscribers.end()) {
    routes_->subscriber_of_key.erase(old->second.first);
  }
  routes_->subscribers[route] = {key, std::move(handler)};
  routes_->subscriber_of_key[key] = route;
  return Subscription(this, key);
}

void FfiClient::unsubscribe(std::uint64_t key) {
  std::lock_guard lock(routes_->mutex);
  auto found = routes_->subscriber_of_key.find(key);
  if (found == routes_->subscriber_of_key.end()) {
    return;
  }
  routes_->subscribers.erase(found->second);
  routes_->subscriber_of_key.erase(found);
}

// Handle 0 never reaches the library. Otherwise the library's own result is returned.
bool FfiClient::drop_handle(std::uint64_t handle) { return handle != 0 && library_.drop_handle(handle); }

FfiClient::Subscription::Subscription(Subscription&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)), key_(std::exchange(other.key_, 0)) {}

FfiClient::Subscription& FfiClient::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Withdraws the subscription held so far before taking over the other's.
    reset();
    client_ = std::exchange(other.client_, nullptr);
    key_ = std::exchange(other.key_, 0);
  }
  return *this;
}

void FfiClient::Subscription::reset() {
  // client_ is cleared, so a second reset, or one on a moved-from object, does nothing.
  if (client_ != nullptr) {
    client_->unsubscribe(key_);
    client_ = nullptr;
    key_ = 0;
  }
}

}  // namespace mv::livekit
