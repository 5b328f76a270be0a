#pragma once
// The decoded audio of a subscribed remote track, as 16-bit PCM frames converted by libwebrtc to the
// requested rate and channel count (10 ms frames).
#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/livekit/room.h"

namespace mv::livekit {

class AudioStream {
 public:
  struct State;

  // The stream ends when the library ends it or when the room reports the track gone.
  // queue_frames bounds the library's own queue and the frames waiting on this side for next_frame():
  // when the reader lags, the oldest frames go first.
  [[nodiscard]] static std::expected<std::unique_ptr<AudioStream>, std::string> open(const RemoteAudioTrack& track,
                                                                       std::uint32_t sample_rate,
                                                                       std::uint32_t channels,
                                                                       std::uint32_t queue_frames);

  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // Interleaved samples of the next frame; nullopt when the stream has ended. The awaiting coroutine
  // resumes on its own executor. One reader at a time; cancellable without losing a frame.
  asio::awaitable<std::optional<std::vector<std::int16_t>>> next_frame();

  // Frames dropped because the reader lagged, since the last call.
  std::size_t take_dropped_frames();

  explicit AudioStream(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mv::livekit
