/*
 * Wraps the LiveKit audio processing module behind the shared FfiClient. create sends a new-module
 * request and keeps the returned id in an OwnedHandle. Each processing call first checks the
 * frame's shape, then fills a request with that id and the raw address of the caller's samples,
 * and sends it. Only that address crosses the boundary, so the library works directly on the
 * caller's buffer. A failure from the client, or an error field in the response, comes back as its
 * text.
 */
#include "platform/livekit/apm.h"

namespace mv::livekit {

namespace {

// A frame must be exactly 10 ms, so the rate must divide by 100. 48000 Hz stereo needs 480 × 2 =
// 960 samples. 44100 Hz passes with 441 per channel, while 22050 Hz fails the first test.
std::expected<void, std::string> check_frame(std::span<std::int16_t> frame, std::uint32_t sample_rate,
                                             std::uint32_t channels) {
  if (sample_rate == 0 || sample_rate % 100 != 0 || channels == 0) {
    return std::unexpected("audio processing needs 10 ms frames; " + std::to_string(sample_rate) + " Hz with " +
                           std::to_string(channels) + " channels has none");
  }
  // The division is exact because of the check above. The product is taken in size_t after the
  // cast.
  const std::size_t expected = static_cast<std::size_t>(sample_rate / 100) * channels;
  if (frame.size() != expected) {
    return std::unexpected("audio processing needs 10 ms frames of " + std::to_string(expected) + " samples, not " +
                           std::to_string(frame.size()));
  }
  return {};
}

// The process and reverse requests have the same setters, so one template fills either. Because
// the data pointer is sent as a plain integer, `frame` must stay valid until the request has been
// handled.
template <class Request>
void fill(Request* request, std::uint64_t handle, std::span<std::int16_t> frame, std::uint32_t sample_rate,
          std::uint32_t channels) {
  request->set_apm_handle(handle);
  request->set_data_ptr(reinterpret_cast<std::uint64_t>(frame.data()));
  // The library takes the size in bytes.
  request->set_size(static_cast<std::uint32_t>(frame.size_bytes()));
  request->set_sample_rate(sample_rate);
  request->set_num_channels(channels);
}

}  // namespace

std::expected<std::unique_ptr<Apm>, std::string> Apm::create(bool echo_canceller, bool gain_controller,
                                                             bool high_pass_filter, bool noise_suppression) {
  auto ffi = FfiClient::instance();
  // instance() fails when the native library cannot be found or loaded, and that text is returned
  // unchanged.
  if (!ffi) {
    return std::unexpected(ffi.error());
  }
  proto::FfiRequest request;
  auto* apm = request.mutable_new_apm();
  apm->set_echo_canceller_enabled(echo_canceller);
  apm->set_gain_controller_enabled(gain_controller);
  apm->set_high_pass_filter_enabled(high_pass_filter);
  apm->set_noise_suppression_enabled(noise_suppression);
  auto response = (*ffi)->request(request);
  if (!response) {
    return std::unexpected(response.error());
  }
  // A response of any other kind counts as a failure instead of being read as empty.
  if (!response->has_new_apm()) {
    return std::unexpected(std::string("LiveKit did not create the audio processing module"));
  }
  // From here on, handle_ holds the module's id for as long as this Apm exists.
  return std::make_unique<Apm>(**ffi, OwnedHandle(response->new_apm().apm().handle().id()));
}

std::expected<void, std::string> Apm::process_stream(std::span<std::int16_t> frame, std::uint32_t sample_rate,
                                                     std::uint32_t channels) {
  // Shape errors are caught here, before any request reaches the library.
  if (auto checked = check_frame(frame, sample_rate, channels); !checked) {
    return checked;
  }
  proto::FfiRequest request;
  fill(request.mutable_apm_process_stream(), handle_.id(), frame, sample_rate, channels);
  auto response = ffi_.request(request);
  if (!response) {
    return std::unexpected(response.error());
  }
  // A present error field means the library refused the frame. Its absence is success.
  if (response->apm_process_stream().has_error()) {
    return std::unexpected(response->apm_process_stream().error());
  }
  return {};
}

std::expected<void, std::string> Apm::process_reverse_stream(std::span<std::int16_t> frame, std::uint32_t sample_rate,
                                                             std::uint32_t channels) {
  // Same steps as process_stream, on the reverse request.
  if (auto checked = check_frame(frame, sample_rate, channels); !checked) {
    return checked;
  }
  proto::FfiRequest request;
  fill(request.mutable_apm_process_reverse_stream(), handle_.id(), frame, sample_rate, channels);
  auto response = ffi_.request(request);
  if (!response) {
    return std::unexpected(response.error());
  }
  if (response->apm_process_reverse_stream().has_error()) {
    return std::unexpected(response->apm_process_reverse_stream().error());
  }
  return {};
}

// delay_ms is not checked here. Range checks are left to the library, and its error text is
// returned.
std::expected<void, std::string> Apm::set_stream_delay_ms(int delay_ms) {
  proto::FfiRequest request;
  auto* delay = request.mutable_apm_set_stream_delay();
  delay->set_apm_handle(handle_.id());
  delay->set_delay_ms(delay_ms);
  auto response = ffi_.request(request);
  if (!response) {
    return std::unexpected(response.error());
  }
  if (response->apm_set_stream_delay().has_error()) {
    return std::unexpected(response->apm_set_stream_delay().error());
  }
  return {};
}

}  // namespace mv::livekit
