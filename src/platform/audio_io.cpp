#include "platform/audio_io.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace mv::platform {

// One initialised PortAudio session. PortAudio enumerates its devices when it is
// initialised, so a session ends as soon as nothing holds it and the next call sees
// the devices as they are then. Every PortAudio call outside the stream callbacks
// runs under one process-wide mutex: the library is not safe to drive from several
// threads at once. It is recursive because a session may end while it is held.
class AudioLibrary {
 public:
  static std::recursive_mutex& mutex() {
    static std::recursive_mutex m;
    return m;
  }

  // Called with the mutex held.
  static std::expected<std::shared_ptr<AudioLibrary>, std::string> acquire() {
    static std::weak_ptr<AudioLibrary> current;
    if (auto live = current.lock()) return live;
    const PaError err = Pa_Initialize();
    if (err != paNoError) return std::unexpected(std::string(Pa_GetErrorText(err)));
    auto library = std::shared_ptr<AudioLibrary>(new AudioLibrary, [](AudioLibrary* l) {
      std::lock_guard lock(mutex());
      Pa_Terminate();
      delete l;
    });
    current = library;
    return library;
  }

 private:
  AudioLibrary() = default;
};

namespace {

std::string error_text(PaError err) {
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) return info->errorText;
  }
  return Pa_GetErrorText(err);
}

bool has_direction(const PaDeviceInfo* info, AudioDirection direction) {
  return direction == AudioDirection::Capture ? info->maxInputChannels > 0 : info->maxOutputChannels > 0;
}

PaSampleFormat pa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return paFloat32;
    case SampleFormat::I16:
      return paInt16;
    case SampleFormat::I8:
      return paInt8;
    case SampleFormat::U8:
      return paUInt8;
    case SampleFormat::I24:
      return paInt24;
    case SampleFormat::I32:
      return paInt32;
    case SampleFormat::U16:
    case SampleFormat::F64:
      break;
  }
  return 0;
}

PaStreamParameters stream_parameters(const AudioEndpoint& endpoint, const StreamConfig& config) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(endpoint.index);
  PaStreamParameters p{};
  p.device = endpoint.index;
  p.channelCount = config.channels;
  p.sampleFormat = pa_format(config.format);
  // The high default: through ALSA's pulse plugin the low one underruns and stalls
  // (measured); the high one is still a few tens of milliseconds.
  p.suggestedLatency = info == nullptr                                 ? 0.0
                       : endpoint.direction == AudioDirection::Capture ? info->defaultHighInputLatency
                                                                       : info->defaultHighOutputLatency;
  p.hostApiSpecificStreamInfo = nullptr;
  return p;
}

std::expected<std::shared_ptr<AudioLibrary>, std::string> library_for(const AudioEndpoint& endpoint) {
  if (!endpoint.library) return std::unexpected(std::string("no such audio device"));
  return endpoint.library;
}

class PortAudioStream final : public AudioStream {
 public:
  PortAudioStream(std::shared_ptr<AudioLibrary> library, SampleFormat format, std::uint16_t channels,
                  std::function<void(const void*, void*, std::size_t)> data, ErrorCallback error)
      : library_(std::move(library)),
        format_(format),
        channels_(channels),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~PortAudioStream() override {
    if (stream_ != nullptr) {
      std::lock_guard lock(AudioLibrary::mutex());
      if (started_) Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
  }

  std::expected<void, std::string> open(const PaStreamParameters& params, bool input, double rate) {
    std::lock_guard lock(AudioLibrary::mutex());
    const PaError err = Pa_OpenStream(&stream_, input ? &params : nullptr, input ? nullptr : &params, rate,
                                      paFramesPerBufferUnspecified, paNoFlag, &PortAudioStream::callback, this);
    if (err != paNoError) {
      stream_ = nullptr;
      return std::unexpected(error_text(err));
    }
    return {};
  }

  std::expected<void, std::string> start() override {
    std::lock_guard lock(AudioLibrary::mutex());
    const PaError err = Pa_StartStream(stream_);
    if (err != paNoError) return std::unexpected(error_text(err));
    started_ = true;
    return {};
  }

 private:
  static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    // Overflows and underflows are only noted here: the device thread builds no text.
    if (flags != 0) self->status_flags_.fetch_or(flags, std::memory_order_relaxed);
    self->data_(input, output, static_cast<std::size_t>(frames) * self->channels_);
    return paContinue;
  }

  std::shared_ptr<AudioLibrary> library_;
  SampleFormat format_;
  std::uint16_t channels_;
  std::function<void(const void*, void*, std::size_t)> data_;
  ErrorCallback error_;
  PaStream* stream_ = nullptr;
  bool started_ = false;
  std::atomic<PaStreamCallbackFlags> status_flags_{0};
};

template <typename Sample, bool Input, typename Data>
std::expected<std::unique_ptr<AudioStream>, std::string> build_stream(const AudioEndpoint& endpoint,
                                                                      const StreamConfig& config, Data data,
                                                                      ErrorCallback error) {
  auto library = library_for(endpoint);
  if (!library) return std::unexpected(library.error());
  const AudioDirection want = Input ? AudioDirection::Capture : AudioDirection::Render;
  if (endpoint.direction != want)
    return std::unexpected(std::string(Input ? "the device cannot capture" : "the device cannot play"));
  if (config.channels == 0) return std::unexpected(std::string("a stream needs at least one channel"));
  constexpr SampleFormat format = std::is_same_v<Sample, float> ? SampleFormat::F32 : SampleFormat::I16;
  StreamConfig used = config;
  used.format = format;

  auto forward = [data = std::move(data)](const void* in, void* out, std::size_t samples) {
    if constexpr (Input) {
      const auto* p = static_cast<const Sample*>(in);
      data(p == nullptr ? std::span<const Sample>() : std::span<const Sample>(p, samples));
    } else {
      auto* p = static_cast<Sample*>(out);
      if (p != nullptr) data(std::span<Sample>(p, samples));
    }
  };
  auto stream =
      std::make_unique<PortAudioStream>(*library, format, config.channels, std::move(forward), std::move(error));
  PaStreamParameters params;
  {
    std::lock_guard lock(AudioLibrary::mutex());
    params = stream_parameters(endpoint, used);
  }
  if (auto opened = stream->open(params, Input, static_cast<double>(config.sample_rate)); !opened)
    return std::unexpected(opened.error());
  return stream;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::F64:
      return "F64";
  }
  return "unknown";
}

std::expected<std::vector<AudioEndpoint>, std::string> list_endpoints() {
  std::lock_guard lock(AudioLibrary::mutex());
  auto library = AudioLibrary::acquire();
  if (!library) return std::unexpected(library.error());
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) return std::unexpected(error_text(count));
  std::vector<AudioEndpoint> endpoints;
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) continue;
    for (AudioDirection d : {AudioDirection::Capture, AudioDirection::Render})
      if (has_direction(info, d)) endpoints.push_back(AudioEndpoint{*library, i, d});
  }
  return endpoints;
}

std::optional<AudioEndpoint> default_endpoint(AudioDirection direction) {
  std::lock_guard lock(AudioLibrary::mutex());
  auto library = AudioLibrary::acquire();
  if (!library) return std::nullopt;
  const PaDeviceIndex index =
      direction == AudioDirection::Capture ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  if (index == paNoDevice || index < 0) return std::nullopt;
  return AudioEndpoint{*library, index, direction};
}

std::expected<std::string, std::string> endpoint_name(const AudioEndpoint& endpoint) {
  if (!endpoint.library) return std::unexpected(std::string("no such audio device"));
  std::lock_guard lock(AudioLibrary::mutex());
  const PaDeviceInfo* info = Pa_GetDeviceInfo(endpoint.index);
  if (info == nullptr || info->name == nullptr) return std::unexpected(std::string("the device has no name"));
  return std::string(info->name);
}

std::expected<StreamConfig, std::string> default_config(const AudioEndpoint& endpoint, AudioDirection direction) {
  if (!endpoint.library) return std::unexpected(std::string("no such audio device"));
  if (endpoint.direction != direction)
    return std::unexpected(
        std::string(direction == AudioDirection::Capture ? "the device cannot capture" : "the device cannot play"));
  std::lock_guard lock(AudioLibrary::mutex());
  const PaDeviceInfo* info = Pa_GetDeviceInfo(endpoint.index);
  if (info == nullptr || !has_direction(info, direction))
    return std::unexpected(std::string("the device is not available"));
  const int max_channels = direction == AudioDirection::Capture ? info->maxInputChannels : info->maxOutputChannels;
  StreamConfig config;
  config.channels = static_cast<std::uint16_t>(std::min(max_channels, 2));
  config.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
  for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::I24,
                              SampleFormat::I8, SampleFormat::U8}) {
    config.format = format;
    PaStreamParameters params = stream_parameters(endpoint, config);
    const PaStreamParameters* in = direction == AudioDirection::Capture ? &params : nullptr;
    const PaStreamParameters* out = direction == AudioDirection::Render ? &params : nullptr;
    if (Pa_IsFormatSupported(in, out, info->defaultSampleRate) == paFormatIsSupported) return config;
  }
  return std::unexpected(std::string("the device offers no usable sample format"));
}

std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream_f32(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::span<const float>)> data,
    ErrorCallback error) {
  return build_stream<float, true>(endpoint, config, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream_i16(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::span<const std::int16_t>)> data,
    ErrorCallback error) {
  return build_stream<std::int16_t, true>(endpoint, config, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream_f32(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::span<float>)> data,
    ErrorCallback error) {
  return build_stream<float, false>(endpoint, config, std::move(data), std::move(error));
}

std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream_i16(
    const AudioEndpoint& endpoint, const StreamConfig& config, std::function<void(std::span<std::int16_t>)> data,
    ErrorCallback error) {
  return build_stream<std::int16_t, false>(endpoint, config, std::move(data), std::move(error));
}

}  // namespace mv::platform
