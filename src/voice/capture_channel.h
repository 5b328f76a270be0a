#pragma once

// The capture channel: microphone chunks from the input stream's callback (or the
// synthetic microphone) to "mv-voice-in", unbounded.

#include <cstdint>
#include <vector>

#include "platform/channel.h"

namespace mv::voice {

// Interleaved i16 samples of one device buffer, in the device's channel order and rate.
using CaptureChunk = std::vector<std::int16_t>;
using CaptureSender = platform::Sender<CaptureChunk>;
using CaptureReceiver = platform::Receiver<CaptureChunk>;

inline std::pair<CaptureSender, CaptureReceiver> capture_channel() { return platform::make_channel<CaptureChunk>(); }

}  // namespace mv::voice
