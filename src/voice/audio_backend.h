#pragma once

// Where the voice engine's sound goes in and out: the desktop's sound devices, or
// the synthetic microphone and speaker on machines without sound hardware. The hub
// picks one back end when it is created and keeps it for its life.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_io.h"
#include "voice/capture_channel.h"
#include "voice/render_block.h"

namespace mv::voice {

// What the hub keeps for an open microphone. Releasing it sets the stop flag, then
// closes the device stream (if any), whose callback holds the capture channel's sender.
struct CaptureHandle {
  std::unique_ptr<platform::DeviceStream> stream;  // none while the synthetic microphone runs
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 1;
  ~CaptureHandle() {
    stop->store(true);
    stream.reset();
  }
};

// What the hub keeps for an open speaker. Releasing it sets the stop flag (the feeder
// ends after its next pause), then closes the device stream (at the end of the
// feeder's pass if it is writing just then).
struct PlaybackHandle {
  std::shared_ptr<platform::OutputStream> stream;  // none while the synthetic speaker runs
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  ~PlaybackHandle() {
    stop->store(true);
    stream.reset();
  }
};

// Opens microphones and speakers. Stateless: any thread may call it at any time.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Opens the named microphone (none: the system default) and sends its samples
  // into `sender` until the handle is released.
  [[nodiscard]] virtual std::expected<std::unique_ptr<CaptureHandle>, std::string> open_capture(
      const std::optional<std::string>& input_name, CaptureSender sender) const = 0;

  // Opens the named speaker (none: the system default), fed by `render` until the
  // handle is released.
  [[nodiscard]] virtual std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback(
      const std::optional<std::string>& output_name, BlockRenderer render) const = 0;

  // The id (platform::DeviceStream::device_id) of the microphone (`input`) or speaker
  // called `name` now; none while no device has that name. May ask the sound server.
  [[nodiscard]] virtual std::optional<std::string> named_device_id(const std::string& name, bool input) const = 0;
};

}  // namespace mv::voice
