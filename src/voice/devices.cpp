#include "voice/devices.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "platform/named_thread.h"
#include "voice/playback_feeder.h"

namespace mv::voice {
namespace {

using platform::AudioDirection;
using platform::AudioEndpoint;
using platform::SampleFormat;
using platform::StreamConfig;

// The panel reads the device lists on the window's thread: a sound server that has not
// answered in this time (it stands still, or hangs) gives an empty list instead of
// holding the window. A server that answers takes about a millisecond.
constexpr auto kDeviceListWait = std::chrono::milliseconds(500);

AudioDirection direction_of(bool input) { return input ? AudioDirection::Capture : AudioDirection::Render; }

std::vector<std::string> list_devices(AudioDirection direction) {
  auto endpoints = platform::list_endpoints(std::chrono::steady_clock::now() + kDeviceListWait);
  if (!endpoints) return {};
  std::vector<std::string> names;
  for (const auto& endpoint : *endpoints)
    if (endpoint.direction == direction) names.push_back(device_name(endpoint));
  return names;
}

// Halves round away from zero; a NaN gives 0.
std::int16_t capture_sample(float x) {
  const float v = std::round(x * 32767.0f);
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

class SoundDevices final : public AudioBackend {
 public:
  std::expected<std::unique_ptr<CaptureHandle>, std::string> open_capture(const std::optional<std::string>& input_name,
                                                                          CaptureSender sender) const override;
  std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback(
      const std::optional<std::string>& output_name, BlockRenderer render) const override;
  std::optional<std::string> named_device_id(const std::string& name, bool input) const override;
};

// The first endpoint of that direction with exactly that name, in the layer's order.
std::optional<AudioEndpoint> named_endpoint(const std::string& name, AudioDirection direction) {
  auto endpoints = platform::list_endpoints();
  if (!endpoints) return std::nullopt;
  for (auto& endpoint : *endpoints)
    if (endpoint.direction == direction && device_name(endpoint) == name) return std::move(endpoint);
  return std::nullopt;
}

std::expected<std::unique_ptr<CaptureHandle>, std::string> SoundDevices::open_capture(
    const std::optional<std::string>& input_name, CaptureSender sender) const {
  auto device = find_device(input_name, true);
  if (!device) return std::unexpected(std::string("no microphone"));
  auto config = platform::default_config(*device, AudioDirection::Capture);
  if (!config) return std::unexpected(config.error());
  // The stream's callbacks share the only sender; once the server ends the stream they
  // let it go, so the channel closes and the capture thread ends.
  auto held = std::make_shared<CaptureSender>(std::move(sender));
  auto close_channel = [held](std::string_view) { held->release(); };

  std::expected<std::unique_ptr<platform::DeviceStream>, std::string> stream;
  switch (config->format) {
    case SampleFormat::F32:
      stream = platform::build_input_stream_f32(
          *device, *config, [held](std::span<const float> in) { capture_callback_f32(*held, in); }, close_channel);
      break;
    case SampleFormat::I16:
      stream = platform::build_input_stream_i16(
          *device, *config, [held](std::span<const std::int16_t> in) { capture_callback_i16(*held, in); },
          close_channel);
      break;
    default:
      return std::unexpected("a microphone giving " + std::string(platform::sample_format_name(config->format)));
  }
  held.reset();  // only the stream's callbacks hold it from here on
  if (!stream) return std::unexpected(stream.error());
  if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());

  auto handle = std::make_unique<CaptureHandle>();
  handle->stream = std::move(*stream);
  handle->sample_rate = config->sample_rate;
  handle->channels = config->channels;
  return handle;
}

std::expected<std::unique_ptr<PlaybackHandle>, std::string> SoundDevices::open_playback(
    const std::optional<std::string>& output_name, BlockRenderer render) const {
  auto device = find_device(output_name, false);
  if (!device) return std::unexpected(std::string("no speakers"));
  auto config = platform::default_config(*device, AudioDirection::Render);
  if (!config) return std::unexpected(config.error());
  return open_playback_on(*device, *config, std::move(render));
}

std::optional<std::string> SoundDevices::named_device_id(const std::string& name, bool input) const {
  if (auto endpoint = named_endpoint(name, direction_of(input))) return std::move(endpoint->id);
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const AudioBackend> sound_device_backend() { return std::make_shared<const SoundDevices>(); }

std::string device_name(const AudioEndpoint& device) { return platform::endpoint_name(device).value_or(""); }

std::optional<AudioEndpoint> find_device(const std::optional<std::string>& name, bool input) {
  const AudioDirection direction = direction_of(input);
  if (name) {
    if (auto endpoint = named_endpoint(*name, direction)) return endpoint;
  }
  return platform::default_endpoint(direction);
}

std::vector<std::string> list_input_devices() { return list_devices(AudioDirection::Capture); }
std::vector<std::string> list_output_devices() { return list_devices(AudioDirection::Render); }

void capture_callback_f32(const CaptureSender& sender, std::span<const float> in) {
  // Converted piece by piece on the stack: the device thread never allocates.
  std::array<std::int16_t, 256> piece;
  for (std::size_t at = 0; at < in.size(); at += piece.size()) {
    const std::size_t n = std::min(piece.size(), in.size() - at);
    std::transform(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n),
                   piece.begin(), capture_sample);
    if (!sender.send(std::span<const std::int16_t>(piece.data(), n))) return;
  }
}

void capture_callback_i16(const CaptureSender& sender, std::span<const std::int16_t> in) { sender.send(in); }

std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback_on(const AudioEndpoint& device,
                                                                             const StreamConfig& config,
                                                                             BlockRenderer render) {
  auto asks = std::make_shared<DeviceAsks>(0);
  // An ended stream is seen by its owner through failed(); the feeder pauses on it.
  auto drop_error = [](std::string_view) {};
  // Woken only when a whole block fits: an ask for less is answered with the next one.
  const std::size_t whole_block = feeder_block_samples(config.sample_rate, config.channels);
  auto built = platform::build_output_stream(
      device, config, [asks, whole_block](std::size_t room) { if (room >= whole_block) asks->release(); }, drop_error);
  if (!built) return std::unexpected(built.error());
  auto handle = std::make_unique<PlaybackHandle>();
  handle->stream = std::move(*built);

  FeederState feeder{std::move(render), handle->stop, handle->stream, asks, config.sample_rate, config.channels};
  if (auto started = platform::spawn_named_thread(
          "mv-voice-out", [feeder = std::move(feeder)]() mutable { voice_out_thread(std::move(feeder)); });
      !started)
    return std::unexpected(started.error());
  // From here a failure releases the handle, whose stop flag ends the feeder.
  if (auto started = handle->stream->start(); !started) return std::unexpected(started.error());
  return handle;
}

}  // namespace mv::voice
