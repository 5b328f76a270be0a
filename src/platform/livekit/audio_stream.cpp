/*
 * Opens a LiveKit audio stream on a remote track and turns its events into a bounded queue that
 * one coroutine drains. The shared State holds the queue, the stream handle, the event
 * subscription and the track-end watch. Incoming frames are pushed into that queue, and the end of
 * the stream or of the track closes it. The stream object and any pending next_frame share State
 * through shared_ptr. The destructor stops routing and closes the queue, so a waiting reader gets
 * nullopt.
 */
#include "platform/livekit/audio_stream.h"

#include <cstring>

#include "platform/livekit/ffi_async.h"

namespace mv::livekit {

struct AudioStream::State {
  State(FfiClient& ffi, std::size_t queue_frames) : ffi(ffi), frames(queue_frames) {}
  ~State() {
    // Stop routing before the handle goes, so no event arrives for a dropped stream.
    subscription.reset();
  }

  FfiClient& ffi;
  OwnedHandle handle;
  // Given capacity queue_frames. A WaitableQueue with capacity 0 is unbounded, so queue_frames 0
  // sets no limit on this side.
  detail::WaitableQueue<std::vector<std::int16_t>> frames;
  FfiClient::Subscription subscription;
  // Closes `frames` when the room reports the track gone; withdrawn when the stream closes.
  TrackLife::Watch track_end;
};

namespace {

// Copies the library's frame into an owned vector, then drops the frame's handle, after which
// data_ptr is not read again. 480 samples per channel in 2 channels gives 960 samples, or 1920
// bytes copied. A zero count gives an empty vector, and a null pointer leaves zeros.
std::vector<std::int16_t> take_frame(FfiClient& ffi, const proto::OwnedAudioFrameBuffer& owned) {
  const auto& info = owned.info();
  const std::size_t count = static_cast<std::size_t>(info.samples_per_channel()) * info.num_channels();
  std::vector<std::int16_t> samples(count);
  if (count != 0 && info.data_ptr() != 0) {
    std::memcpy(samples.data(), reinterpret_cast<const void*>(info.data_ptr()), count * sizeof(std::int16_t));
  }
  // Dropped even when nothing was copied, so the handle is released on every path.
  ffi.drop_handle(owned.handle().id());
  return samples;
}

}  // namespace

AudioStream::AudioStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

AudioStream::~AudioStream() {
  // Routing stops first so no frame callback runs afterwards, and the track watch is withdrawn.
  // Only then does the queue close, so a next_frame that still holds State resumes with nullopt.
  state_->subscription.reset();
  state_->track_end = TrackLife::Watch();
  state_->frames.close();
}

std::expected<std::unique_ptr<AudioStream>, std::string> AudioStream::open(const RemoteAudioTrack& track,
                                                                           std::uint32_t sample_rate,
                                                                           std::uint32_t channels,
                                                                           std::uint32_t queue_frames) {
  // Handle 0 is the no-handle value throughout (drop_handle ignores it).
  if (track.handle() == 0) {
    return std::unexpected(std::string("no track to open an audio stream on"));
  }
  if (sample_rate == 0 || channels == 0) {
    return std::unexpected(std::string("audio stream needs a sample rate and at least one channel"));
  }
  auto ffi = FfiClient::instance();
  if (!ffi) {
    return std::unexpected(ffi.error());
  }
  auto state = std::make_shared<State>(**ffi, queue_frames);
  proto::FfiRequest request;
  auto* open = request.mutable_new_audio_stream();
  open->set_track_handle(track.handle());
  open->set_type(proto::AUDIO_STREAM_NATIVE);
  open->set_sample_rate(sample_rate);
  open->set_num_channels(channels);
  open->set_queue_size_frames(queue_frames);
  // The state outlives its subscription (the destructor resets it first), so the raw pointer is safe.
  auto* raw = state.get();
  // This overload runs the callback while holding the routing mutex, so the subscription exists
  // before any event for the new stream is routed. An event routed earlier would find no
  // subscriber, and route would drop it along with its frame handle.
  auto response = (*ffi)->request(request, [raw](const proto::FfiResponse& response) {
    if (!response.has_new_audio_stream()) {
      return;
    }
    raw->handle = OwnedHandle(response.new_audio_stream().stream().handle().id());
    raw->subscription = raw->ffi.subscribe_audio_stream(raw->handle.id(), [raw](proto::FfiEvent& event) {
      const auto& stream = event.audio_stream_event();
      if (stream.has_frame_received()) {
        raw->frames.push(take_frame(raw->ffi, stream.frame_received().frame()));
      } else if (stream.has_eos()) {
        raw->frames.close();
      }
    });
  });
  if (!response) {
    return std::unexpected(response.error());
  }
  // An empty handle means the response was of another kind, so the callback set nothing.
  if (!state->handle) {
    return std::unexpected(std::string("LiveKit did not open the audio stream"));
  }
  if (track.life()) {
    // A weak_ptr, so the track's end callback neither keeps State alive nor touches it once the
    // stream is gone.
    state->track_end = track.life()->on_end([weak = std::weak_ptr<State>(state)] {
      if (auto alive = weak.lock()) {
        alive->frames.close();
      }
    });
  }
  return std::make_unique<AudioStream>(std::move(state));
}

std::size_t AudioStream::take_dropped_frames() { return state_->frames.take_dropped(); }

asio::awaitable<std::optional<std::vector<std::int16_t>>> AudioStream::next_frame() {
  // Keep the state alive across the wait even if the stream object goes meanwhile.
  auto state = state_;
  co_return co_await state->frames.pop();
}

}  // namespace mv::livekit
