/*
 * Converts interleaved 16-bit PCM through a resampler handle held in the LiveKit library. create()
 * asks the shared FfiClient for a new resampler and wraps its handle. Each remix_and_resample()
 * call validates the frame shape, passes the caller's buffer by address in a synchronous request,
 * and copies the library's output into a vector before dropping the output handle.
 */
#include "platform/livekit/resampler.h"

#include <cstring>

namespace mv::livekit {

std::expected<std::unique_ptr<Resampler>, std::string> Resampler::create() {
  auto ffi = FfiClient::instance();
  if (!ffi) {
    return std::unexpected(ffi.error());
  }
  proto::FfiRequest request;
  request.mutable_new_audio_resampler();
  auto response = (*ffi)->request(request);
  if (!response) {
    return std::unexpected(response.error());
  }
  if (!response->has_new_audio_resampler()) {
    return std::unexpected(std::string("LiveKit did not create the resampler"));
  }
  return std::make_unique<Resampler>(**ffi, OwnedHandle(response->new_audio_resampler().resampler().handle().id()));
}

// The frame shape is checked before anything is sent, because the library reads exactly
// samples_per_channel × num_channels samples from the pointer; for example, 480 frames of 2
// channels must come with 960 samples.
std::expected<std::vector<std::int16_t>, std::string> Resampler::remix_and_resample(
    std::span<const std::int16_t> samples, std::uint32_t samples_per_channel, std::uint32_t num_channels,
    std::uint32_t sample_rate, std::uint32_t dest_num_channels, std::uint32_t dest_sample_rate) {
  if (num_channels == 0 || dest_num_channels == 0 || sample_rate == 0 || dest_sample_rate == 0) {
    return std::unexpected(std::string("remix and resample needs channel counts and rates above zero"));
  }
  if (samples.size() != static_cast<std::size_t>(samples_per_channel) * num_channels) {
    return std::unexpected("remix and resample got " + std::to_string(samples.size()) + " samples for " +
                           std::to_string(samples_per_channel) + " frames of " + std::to_string(num_channels) +
                           " channels");
  }
  // Only reached when samples_per_channel is 0 (the size check has passed), so no request is made
  // for an empty frame.
  if (samples.empty()) {
    return std::vector<std::int16_t>();
  }
  proto::FfiRequest request;
  auto* remix = request.mutable_remix_and_resample();
  remix->set_resampler_handle(handle_.id());
  auto* buffer = remix->mutable_buffer();
  // The address goes over as an integer; `samples` is only read while this call lasts, because the
  // converted frame comes back in the immediate response.
  buffer->set_data_ptr(reinterpret_cast<std::uint64_t>(samples.data()));
  buffer->set_num_channels(num_channels);
  buffer->set_sample_rate(sample_rate);
  buffer->set_samples_per_channel(samples_per_channel);
  remix->set_num_channels(dest_num_channels);
  remix->set_sample_rate(dest_sample_rate);
  auto response = ffi_.request(request);
  if (!response) {
    return std::unexpected(response.error());
  }
  if (!response->has_remix_and_resample()) {
    return std::unexpected(std::string("LiveKit did not resample the frame"));
  }
  // The produced buffer belongs to its handle: copy it out, then drop it.
  const auto& owned = response->remix_and_resample().buffer();
  // Declared before the copy, so the buffer is dropped only when the function returns, after
  // memcpy has read it.
  OwnedHandle handle(owned.handle().id());
  const auto& info = owned.info();
  // The output length comes from the response info, not from the requested rates; for example,
  // info of 160 per channel and 1 channel gives 160 samples, or 320 bytes copied.
  const std::size_t count = static_cast<std::size_t>(info.samples_per_channel()) * info.num_channels();
  std::vector<std::int16_t> out(count);
  // With a zero count the result is empty; with a null pointer and a nonzero count the zero-filled
  // vector is returned.
  if (count != 0 && info.data_ptr() != 0) {
    std::memcpy(out.data(), reinterpret_cast<const void*>(info.data_ptr()), count * sizeof(std::int16_t));
  }
  return out;
}

}  // namespace mv::livekit
