/*
 * Creates a native LiveKit audio source and feeds it frames asynchronously. create checks the
 * shape and sends a new-source request with the source's own processing turned off, then wraps the
 * returned id. capture_frame copies the samples and sends a capture request pointing at the copy.
 * It then registers a callback under the response's async id, so the copy lives until the
 * completion event reaches `done`.
 */
#include "platform/livekit/audio_source.h"

#include <vector>

namespace mv::livekit {

std::expected<std::shared_ptr<AudioSource>, std::string> AudioSource::create(std::uint32_t sample_rate,
                                                                             std::uint32_t channels,
                                                                             std::uint32_t queue_ms) {
  if (sample_rate == 0 || channels == 0) {
    return std::unexpected(std::string("audio source needs a sample rate and at least one channel"));
  }
  // 0 passes (unbuffered), 40 passes, 25 is refused.
  if (queue_ms % 10 != 0) {
    return std::unexpected("audio source queue must be a multiple of 10 ms, not " + std::to_string(queue_ms));
  }
  auto ffi = FfiClient::instance();
  if (!ffi) {
    return std::unexpected(ffi.error());
  }
  proto::FfiRequest request;
  auto* source = request.mutable_new_audio_source();
  source->set_type(proto::AUDIO_SOURCE_NATIVE);
  source->set_sample_rate(sample_rate);
  source->set_num_channels(channels);
  source->set_queue_size_ms(queue_ms);
  auto* options = source->mutable_options();
  // All three built-in stages are disabled, so any such processing is left to the caller.
  options->set_echo_cancellation(false);
  options->set_noise_suppression(false);
  options->set_auto_gain_control(false);
  auto response = (*ffi)->request(request);
  if (!response) {
    return std::unexpected(response.error());
  }
  if (!response->has_new_audio_source()) {
    return std::unexpected(std::string("LiveKit did not create the audio source"));
  }
  OwnedHandle handle(response->new_audio_source().source().handle().id());
  return std::make_shared<AudioSource>(**ffi, std::move(handle), sample_rate, channels);
}

void AudioSource::capture_frame(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                std::uint32_t channels, std::function<void(std::optional<std::string> error)> done) {
  if (samples.empty()) {
    done(std::nullopt);
    return;
  }
  // Divisibility makes samples_per_channel below exact: 960 samples in 2 channels gives 480, and
  // 961 is refused. Unlike Apm, any length that fits the channels is accepted, not only 10 ms.
  if (sample_rate == 0 || channels == 0 || samples.size() % channels != 0) {
    done("audio frame of " + std::to_string(samples.size()) + " samples does not fit " + std::to_string(channels) +
         " channels at " + std::to_string(sample_rate) + " Hz");
    return;
  }
  // The library reads the samples while the capture runs: keep a copy alive until it completes.
  auto copy = std::make_shared<std::vector<std::int16_t>>(samples.begin(), samples.end());
  proto::FfiRequest request;
  auto* capture = request.mutable_capture_audio_frame();
  capture->set_source_handle(handle_.id());
  auto* buffer = capture->mutable_buffer();
  // Points at the copy, not at `samples`, whose memory the caller may reuse as soon as this
  // returns.
  buffer->set_data_ptr(reinterpret_cast<std::uint64_t>(copy->data()));
  buffer->set_num_channels(channels);
  buffer->set_sample_rate(sample_rate);
  buffer->set_samples_per_channel(static_cast<std::uint32_t>(samples.size() / channels));
  auto response = ffi_.request(request);
  if (!response) {
    // Request failures are reported through `done` on this thread, so it is still called exactly
    // once.
    done(response.error());
    return;
  }
  if (!response->has_capture_audio_frame()) {
    done(std::string("LiveKit did not accept the audio frame"));
    return;
  }
  // The lambda captures `copy`, so the buffer is freed only after the completion has run `done`.
  // If the event arrived before this call, expect_callback runs the lambda at once on this thread.
  ffi_.expect_callback(response->capture_audio_frame().async_id(),
                       [copy, done = std::move(done)](proto::FfiEvent& event) {
                         const auto& result = event.capture_audio_frame();
                         done(result.has_error() ? std::optional<std::string>(result.error()) : std::nullopt);
                       });
}

}  // namespace mv::livekit
