#pragma once

// The audio device I/O layer: endpoints of both directions with their names and
// default stream configuration, and callback-driven input and output streams.
// The desktop's sound server underneath (PulseAudio, or PipeWire through its
// PulseAudio interface): every list is read from the server when asked for, so
// devices plugged in or removed during a session show up in the next list, under
// the names the desktop shows. The server may move an open stream to another device
// (the one unplugged, or the desktop's choice): the stream plays on there. Nothing is
// written to standard error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mv::platform {

enum class AudioDirection : std::uint8_t { Capture, Render };

// The sample formats a device may offer; only F32 and I16 are used by the radio.
enum class SampleFormat : std::uint8_t { F32, I16, I8, U8, I24, I32, U16, F64 };

// "F32", "I16", "I24", ...
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  SampleFormat format = SampleFormat::F32;
};

class AudioLibrary;

// One endpoint: a device in one direction, as the server described it when listed.
// A device that both captures and plays is two endpoints.
struct AudioEndpoint {
  std::shared_ptr<AudioLibrary> library;  // the server connection it came from
  std::string id;                         // the server's name for it
  std::string name;                       // the desktop's name for it
  AudioDirection direction = AudioDirection::Capture;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// When a wait for the sound server gives up (steady clock); none: it waits as long as
// libpulse does (about 30 s for a server that does not answer).
using ServerDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Every active endpoint, capture and render, in the layer's order. A server that has not
// answered by the deadline (stopped, hung) gives a failure then.
[[nodiscard]] std::expected<std::vector<AudioEndpoint>, std::string> list_endpoints(ServerDeadline deadline = {});
std::optional<AudioEndpoint> default_endpoint(AudioDirection direction);
[[nodiscard]] std::expected<std::string, std::string> endpoint_name(const AudioEndpoint& endpoint);
// 48000 Hz, mono for a microphone and min(its channels, 2) for speakers, f32: the
// sound server converts from and to the device's own format.
// Asking a render endpoint for its capture configuration (or the reverse) fails.
[[nodiscard]] std::expected<StreamConfig, std::string> default_config(const AudioEndpoint& endpoint, AudioDirection direction);

// Called once, on the server's thread, when the server has ended an open stream for
// good (the server went away, or the device did with no other to move the stream
// to), with the server's text. It must return at once: no lock, no allocation, no
// wait.
using ErrorCallback = std::function<void(std::string_view)>;

// An open stream. Dropping it stops it: no callback runs after the destructor returns.
class DeviceStream {
 public:
  virtual ~DeviceStream() = default;
  [[nodiscard]] virtual std::expected<void, std::string> start() = 0;
  // Whether the server has ended the stream (the error callback has been called): it
  // never runs again; its owner drops it and opens a new one. Any thread.
  [[nodiscard]] virtual bool failed() const = 0;
  // The server's name (AudioEndpoint::id) of the device the stream runs on now: the one
  // it opened on, or where the server has moved it since. Empty once the stream has
  // ended. Asks nothing of the server. Any thread.
  [[nodiscard]] virtual std::string device_id() const = 0;
};

// A playback stream its owner writes into from its own thread, straight into the
// sound server's buffer: the device asks for audio by calling the stream's
// `wants_audio` with the room it has (as `writable` would tell) on the server's
// thread, which must return at once, and the owner answers with `write`. Samples are i16, interleaved in the device's channel order,
// whatever format the stream runs at.
class OutputStream : public DeviceStream {
 public:
  // Samples (all channels counted) the device's buffer lacks to reach its target
  // now; 0 when it is full, and while the device is gone.
  [[nodiscard]] virtual std::size_t writable() = 0;
  // Samples (all channels counted) the device keeps buffered now: its target, which
  // grows after the buffer ran dry and shrinks back after a quiet spell.
  [[nodiscard]] virtual std::size_t target() = 0;
  // Appends the samples behind what is buffered; the buffer may go past its target.
  [[nodiscard]] virtual std::expected<void, std::string> write(std::span<const std::int16_t> samples) = 0;
};

[[nodiscard]] std::expected<std::unique_ptr<DeviceStream>, std::string> build_input_stream_f32(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::span<const float>)> data,
    ErrorCallback error);
[[nodiscard]] std::expected<std::unique_ptr<DeviceStream>, std::string> build_input_stream_i16(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::span<const std::int16_t>)> data,
    ErrorCallback error);
// What an output stream reads its quiet spells on (see `OutputStream::target`): the
// steady clock, or a test's own.
using StreamClock = std::function<std::chrono::steady_clock::time_point()>;

// Runs at config.format, F32 or I16 (written samples are converted into the stream's
// buffer); connected but silent until started. After running dry it pauses until a
// block of 10 ms has been written again, so what is written later is never skipped.
[[nodiscard]] std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::size_t room)> wants_audio,
    ErrorCallback error, StreamClock clock = {});

}  // namespace mv::platform
