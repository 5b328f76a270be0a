/*
 * Runs the receive loop of one remote track. It waits while the gate is muted, then opens a stream
 * and pushes every frame into the shared mixer. The inner loop stops when the stream ends or when
 * MuteDrain says a muted stream has drained. A drain drops the stream with its loop iteration and
 * goes back to waiting. A stream that ends or fails to open clears the speaker. Cancellation
 * returns without touching the mixer.
 */
#include "voice/receive_task.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/livekit/audio_stream.h"

namespace mv::voice {
namespace {

constexpr std::uint32_t kReceiveRate = 48000;
constexpr std::uint32_t kReceiveChannels = 1;
constexpr std::uint32_t kReceiveQueueFrames = 10;

// Waits until the gate opens; false when the task was cancelled meanwhile.
asio::awaitable<bool> wait_unmuted(TrackGate& gate) {
  while (gate.muted) {
    std::error_code woken;
    // With the expiry at the maximum, the wait ends only when it is cancelled; its error is
    // ignored. The loop then re-reads muted, because a wake can come while the gate is still
    // muted.
    gate.wake.expires_at(asio::steady_timer::time_point::max());
    co_await gate.wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return false;
  }
  co_return true;
}

}  // namespace

bool MuteDrain::read_on(bool muted, bool voice) {
  if (!muted) {
    frames_ = 0;
    quiet_ = 0;
    return true;
  }
  ++frames_;
  quiet_ = voice ? 0 : quiet_ + 1;
  // quiet_ counts consecutive non-voice frames while muted. The 20th quiet frame in a row, or the
  // 100th muted frame in all, returns false. An unmuted frame resets both counts.
  return quiet_ < kQuietFrames && frames_ < kMostFrames;
}

asio::awaitable<void> remote_audio_receive_task(std::shared_ptr<SharedMixer> shared, HubClock::time_point hub_start,
                                                std::string room, std::string identity, std::string track_key,
                                                livekit::RemoteAudioTrack track,
                                                std::shared_ptr<Diagnostics> diagnostics,
                                                std::shared_ptr<TrackGate> gate) {
  for (bool ended = false; !ended;) {
    // Aborted by its channel, which clears the connection's speakers itself.
    if (!co_await wait_unmuted(*gate)) co_return;
    // A track that cannot be opened counts as a stream that ended without frames.
    auto stream = livekit::AudioStream::open(track, kReceiveRate, kReceiveChannels, kReceiveQueueFrames);
    if (!stream) {
      diagnostics->note(Failure::RoomOperation, "opening a remote audio stream", stream.error());
      break;
    }
    MuteDrain drain;
    for (;;) {
      std::optional<std::vector<std::int16_t>> frame;
      try {
        frame = co_await (*stream)->next_frame();
      } catch (const std::system_error& error) {
        // Any other system_error propagates out of the task and skips clear_speaker.
        if (error.code() == asio::error::operation_aborted) co_return;
        throw;
      }
      if (!frame) {
        ended = true;
        break;
      }
      if (const auto dropped = (*stream)->take_dropped_frames()) diagnostics->count(Failure::ReceiveOverflow, dropped);
      const double ts = millis_since(hub_start, HubClock::now());
      const bool voice = shared->push_speaker_audio(room, identity, track_key, *frame, ts);
      // The break only leaves the inner loop. ended stays false, so the stream closes and the task
      // waits for unmute before opening a new one.
      if (!drain.read_on(gate->muted, voice)) break;
    }
  }
  shared->clear_speaker(room, identity, track_key);
}

}  // namespace mv::voice
