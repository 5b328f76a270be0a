#include "voice/devices.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/livekit/resampler.h"
#include "voice/capture.h"
#include "voice/fake_devices.h"
#include "voice/hub_shared.h"
#include "voice/render.h"

namespace mv::voice {
namespace {

using platform::AudioDirection;
using platform::AudioEndpoint;
using platform::SampleFormat;
using platform::StreamConfig;

constexpr auto kFeederPause = std::chrono::milliseconds(3);

AudioDirection direction_of(bool input) { return input ? AudioDirection::Capture : AudioDirection::Render; }

std::vector<std::string> list_devices(AudioDirection direction) {
  auto endpoints = platform::list_endpoints();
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

}  // namespace

BlockRenderer mixer_renderer(std::shared_ptr<SharedMixer> mixer, std::shared_ptr<FarEndQueue> far_end) {
  return [mixer = std::move(mixer), far_end = std::move(far_end)](RenderBlock block) {
    render_block(*mixer, block, *far_end);
  };
}

bool fake_devices_selected() { return std::getenv("MV_VOICE_FAKE") != nullptr; }

std::expected<void, std::string> spawn_named(std::string_view name, std::function<void()> body) {
  std::string thread_name(name.substr(0, 15));
  try {
    std::thread([thread_name = std::move(thread_name), body = std::move(body)] {
      pthread_setname_np(pthread_self(), thread_name.c_str());
      body();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return {};
}

std::string device_name(const AudioEndpoint& device) { return platform::endpoint_name(device).value_or(""); }

std::optional<AudioEndpoint> find_device(const std::optional<std::string>& name, bool input) {
  const AudioDirection direction = direction_of(input);
  if (!name) return platform::default_endpoint(direction);
  auto endpoints = platform::list_endpoints();
  if (endpoints) {
    for (const auto& endpoint : *endpoints)
      if (endpoint.direction == direction && device_name(endpoint) == *name) return endpoint;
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

std::expected<std::unique_ptr<CaptureHandle>, std::string> open_capture(const std::optional<std::string>& input_name,
                                                                        CaptureSender sender) {
  if (fake_devices_selected()) {
    auto handle = std::make_unique<CaptureHandle>();
    if (auto started = spawn_named("mv-voice-fake-in",
                                   [sender = std::move(sender), stop = handle->stop]() mutable {
                                     fake_in_thread(std::move(sender), std::move(stop));
                                   });
        !started)
      return std::unexpected(started.error());
    return handle;
  }

  auto device = find_device(input_name, true);
  if (!device) return std::unexpected(std::string("no microphone"));
  auto config = platform::default_config(*device, AudioDirection::Capture);
  if (!config) return std::unexpected(config.error());
  auto drop_error = [](std::string) {};

  std::expected<std::unique_ptr<platform::AudioStream>, std::string> stream;
  switch (config->format) {
    case SampleFormat::F32:
      stream = platform::build_input_stream_f32(
          *device, *config, [sender](std::span<const float> in) { capture_callback_f32(sender, in); }, drop_error);
      break;
    case SampleFormat::I16:
      stream = platform::build_input_stream_i16(
          *device, *config, [sender](std::span<const std::int16_t> in) { capture_callback_i16(sender, in); },
          drop_error);
      break;
    default:
      return std::unexpected("a microphone giving " + std::string(platform::sample_format_name(config->format)));
  }
  // Only the stream's callback may hold the sender from here on.
  sender.release();
  if (!stream) return std::unexpected(stream.error());
  if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());

  auto handle = std::make_unique<CaptureHandle>();
  handle->stream = std::move(*stream);
  handle->sample_rate = config->sample_rate;
  handle->channels = config->channels;
  return handle;
}

// The hub calls this with its devices lock held (the stored input name is read here);
// the lock lives in the record this header cannot see, so the analysis is told.
void start_capture(const std::shared_ptr<HubShared>& shared, std::unique_ptr<CaptureHandle>& slot)
    MV_NO_THREAD_SAFETY_ANALYSIS {
  auto [sender, receiver] = capture_channel();
  auto opened = open_capture(shared->devices.input_name, std::move(sender));
  if (!opened) {
    shared->diagnostics->note(Failure::DeviceOpen, "microphone", opened.error());
    return;
  }
  slot.reset();
  slot = std::move(*opened);
  const std::uint32_t rate = slot->sample_rate;
  const std::uint32_t channels = slot->channels;
  // A thread that cannot start leaves the handle in place; its chunks are dropped
  // once the receiver goes with the failed start.
  auto started = spawn_named("mv-voice-in", [receiver = std::make_shared<CaptureReceiver>(std::move(receiver)), shared,
                                              rate, channels]() mutable {
    voice_in_thread(std::move(*receiver), std::move(shared), rate, channels);
  });
  if (!started) shared->diagnostics->note(Failure::ThreadStart, "mv-voice-in", started.error());
}

std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback(const std::optional<std::string>& output_name,
                                                                          std::shared_ptr<SharedMixer> mixer,
                                                                          std::shared_ptr<FarEndQueue> far_end) {
  BlockRenderer render = mixer_renderer(std::move(mixer), std::move(far_end));
  if (fake_devices_selected()) {
    auto handle = std::make_unique<PlaybackHandle>();
    if (auto started = spawn_named("mv-voice-fake-out",
                                   [render = std::move(render), stop = handle->stop]() mutable {
                                     fake_out_thread(std::move(render), std::move(stop));
                                   });
        !started)
      return std::unexpected(started.error());
    return handle;
  }

  auto device = find_device(output_name, false);
  if (!device) return std::unexpected(std::string("no speakers"));
  auto config = platform::default_config(*device, AudioDirection::Render);
  if (!config) return std::unexpected(config.error());
  return open_playback_on(*device, *config, std::move(render));
}

std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback_on(const AudioEndpoint& device,
                                                                             const StreamConfig& config,
                                                                             BlockRenderer render) {
  auto queue = std::make_shared<PlaybackQueue>(playback_queue_capacity(config.sample_rate, config.channels));
  auto handle = std::make_unique<PlaybackHandle>();
  FeederState feeder{
      std::move(render),  handle->stop,   queue, playback_queue_target(config.sample_rate, config.channels),
      config.sample_rate, config.channels};
  if (auto started =
          spawn_named("mv-voice-out", [feeder = std::move(feeder)]() mutable { voice_out_thread(std::move(feeder)); });
      !started)
    return std::unexpected(started.error());

  // From here every failure releases the handle, whose stop flag ends the feeder.
  auto drop_error = [](std::string) {};
  std::expected<std::unique_ptr<platform::AudioStream>, std::string> stream;
  switch (config.format) {
    case SampleFormat::F32:
      stream = platform::build_output_stream_f32(
          device, config, [queue](std::span<float> out) { playback_callback_f32(*queue, out); }, drop_error);
      break;
    case SampleFormat::I16:
      stream = platform::build_output_stream_i16(
          device, config, [queue](std::span<std::int16_t> out) { playback_callback_i16(*queue, out); }, drop_error);
      break;
    default:
      return std::unexpected("speakers taking " + std::string(platform::sample_format_name(config.format)));
  }
  if (!stream) return std::unexpected(stream.error());
  if (auto started = (*stream)->start(); !started) return std::unexpected(started.error());
  handle->stream = std::move(*stream);
  return handle;
}

void voice_out_thread(FeederState state) {
  auto resampler = livekit::Resampler::create();
  if (state.stop->load()) return;
  const bool pass_through = state.sample_rate == 48000 && state.channels == 2;
  std::array<std::int16_t, 960> buffer{};
  for (;;) {
    if (state.queue->samples.size() >= state.target) {
      std::this_thread::sleep_for(kFeederPause);
      if (state.stop->load()) return;
      continue;
    }
    state.render(RenderBlock(buffer));
    std::vector<std::int16_t> converted;
    if (pass_through) {
      converted.assign(buffer.begin(), buffer.end());
    } else if (resampler && *resampler) {
      auto out = (*resampler)->remix_and_resample(buffer, 480, 2, 48000, state.channels, state.sample_rate);
      if (out) converted = std::move(*out);
    }
    if (converted.empty()) {
      // Nothing can be produced for this device (no converter): pause as if the
      // queue were full, so the loop neither spins nor misses the stop flag.
      std::this_thread::sleep_for(kFeederPause);
      if (state.stop->load()) return;
      continue;
    }
    state.queue->samples.write(converted);
  }
}

}  // namespace mv::voice
