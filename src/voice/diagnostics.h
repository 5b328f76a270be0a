#pragma once

// Failures that the voice engine absorbs by design (a device that does not open, a room
// operation the server refused, an audio-processing call that failed, audio dropped at
// a full queue): each is counted, and with MV_VOICE_LOG set in the environment at hub
// creation also written to standard error as one line. The lines name the operation
// and the library's text, never a room token.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mv::voice {

enum class Failure : std::uint8_t {
  DeviceOpen,       // a microphone or speaker that could not be opened
  ThreadStart,      // a voice thread that could not be started
  RoomOperation,    // publish, mute, attributes, data or close refused by the room
  TaskFailed,       // a channel or receive task that ended in an error
  AudioProcessing,  // the echo canceller, noise suppressor or resampler refused a frame
  AudioCapture,     // a microphone block the audio source did not take in time
  CaptureOverflow,  // microphone samples dropped at the full capture ring
  ReceiveOverflow,  // remote frames dropped at the full receive queue
};
inline constexpr std::size_t kFailureKinds = 8;

std::string_view failure_name(Failure kind);

// Safe from any thread, except the audio device callbacks (it may write a line).
class Diagnostics {
 public:
  explicit Diagnostics(bool log) : log_(log) {}

  // Whether MV_VOICE_LOG is present in the environment.
  static bool log_requested();

  void note(Failure kind, std::string_view what, std::string_view text = {});
  // Counts without writing: for places that must not do I/O.
  void count(Failure kind, std::uint64_t n = 1) { counts_[index(kind)].fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t count_of(Failure kind) const { return counts_[index(kind)].load(std::memory_order_relaxed); }
  bool logging() const { return log_; }

 private:
  static std::size_t index(Failure kind) { return static_cast<std::size_t>(kind); }

  bool log_;
  std::array<std::atomic<std::uint64_t>, kFailureKinds> counts_{};
};

// `text` with every occurrence of `secret` replaced by "[redacted]".
std::string redact(std::string_view text, std::string_view secret);

}  // namespace mv::voice
