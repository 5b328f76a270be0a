/*
 * Names failure kinds and writes counted failures as single lines. redact scrubs a secret out of a
 * text before it is shown.
 */
#include "voice/diagnostics.h"

#include <cstdio>
#include <cstdlib>

namespace mv::voice {

std::string_view failure_name(Failure kind) {
  switch (kind) {
    case Failure::DeviceOpen:
      return "device open";
    case Failure::ThreadStart:
      return "thread start";
    case Failure::RoomOperation:
      return "room operation";
    case Failure::TaskFailed:
      return "task failed";
    case Failure::AudioProcessing:
      return "audio processing";
    case Failure::AudioCapture:
      return "audio capture";
    case Failure::CaptureOverflow:
      return "capture overflow";
    case Failure::ReceiveOverflow:
      return "receive overflow";
  }
  return "unknown";
}

// Only presence is checked, so an empty value also turns logging on.
bool Diagnostics::log_requested() { return std::getenv("MV_VOICE_LOG") != nullptr; }

void Diagnostics::note(Failure kind, std::string_view what, std::string_view text) {
  count(kind);
  if (!log_) return;
  const std::string_view name = failure_name(kind);
  // The views carry no terminator, so each is printed with its length; an empty text drops the ":
  // " too, giving e.g. "voice: room operation: publish".
  std::fprintf(stderr, "voice: %.*s: %.*s%s%.*s\n", static_cast<int>(name.size()), name.data(),
               static_cast<int>(what.size()), what.data(), text.empty() ? "" : ": ", static_cast<int>(text.size()),
               text.data());
}

std::string redact(std::string_view text, std::string_view secret) {
  std::string out(text);
  if (secret.empty()) return out;
  // The search resumes 10 characters on, the length of "[redacted]", so a replacement is never
  // matched again; an empty secret returns early because it would match everywhere.
  for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 10))
    out.replace(at, secret.size(), "[redacted]");
  return out;
}

}  // namespace mv::voice
