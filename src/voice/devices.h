#pragma once

// The voice engine's contact with the desktop's sound devices: device look-up by
// name, and the microphone and speaker streams behind the audio back end.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_io.h"
#include "voice/audio_backend.h"
#include "voice/capture_channel.h"
#include "voice/render_block.h"

namespace mv::voice {

// The back end on the desktop's sound devices.
std::shared_ptr<const AudioBackend> sound_device_backend();

// The named endpoint of that direction, else the system default (none if there is none).
std::optional<platform::AudioEndpoint> find_device(const std::optional<std::string>& name, bool input);
// Empty when the layer cannot give the name.
std::string device_name(const platform::AudioEndpoint& device);
// The names of every microphone or speaker, in the layer's order; empty when the list
// cannot be read, also when the sound server has not answered within half a second.
std::vector<std::string> list_input_devices();
std::vector<std::string> list_output_devices();

// Opens an output stream on a known endpoint with the given configuration and starts
// its feeder; the part of opening a speaker after the device look-up.
[[nodiscard]] std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback_on(
    const platform::AudioEndpoint& device, const platform::StreamConfig& config, BlockRenderer render);

// The input callbacks: one chunk per device buffer, also an empty one. f32 samples
// become clamp(round(x × 32767)), halves away from zero.
void capture_callback_f32(const CaptureSender& sender, std::span<const float> in);
void capture_callback_i16(const CaptureSender& sender, std::span<const std::int16_t> in);

}  // namespace mv::voice
