#pragma once

// An audio back end whose streams the test controls, as a sound server would treat
// them: it ends open streams (the server went away), refuses to open new ones while
// told to (the server is not back yet), and speaks into the open microphones. No
// thread of its own: the speaker has no feeder.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voice/audio_backend.h"

namespace mv::voice::testing {

class ControlledDevices final : public AudioBackend {
 public:
  // What the test holds of one opened stream.
  struct Opened {
    std::optional<std::string> name;      // the device name asked for
    std::atomic<bool> ended{false};       // the server has ended it
    std::shared_ptr<CaptureSender> mic;   // a microphone's sender, as its callbacks hold it
  };

  std::expected<std::unique_ptr<CaptureHandle>, std::string> open_capture(const std::optional<std::string>& name,
                                                                          CaptureSender sender) const override {
    auto opened = note_open(name, true);
    if (!opened) return std::unexpected(std::string("the sound server is away"));
    (*opened)->mic = std::make_shared<CaptureSender>(std::move(sender));
    auto handle = std::make_unique<CaptureHandle>();
    handle->stream = std::make_unique<Stream>(*opened);
    return handle;
  }

  std::expected<std::unique_ptr<PlaybackHandle>, std::string> open_playback(const std::optional<std::string>& name,
                                                                            BlockRenderer) const override {
    auto opened = note_open(name, false);
    if (!opened) return std::unexpected(std::string("the sound server is away"));
    auto handle = std::make_unique<PlaybackHandle>();
    handle->stream = std::make_shared<Stream>(*opened);
    return handle;
  }

  // Every open of that direction, refused ones too.
  std::size_t tries(bool input) const {
    std::lock_guard lock(mutex_);
    return (input ? capture_tries_ : playback_tries_);
  }
  // The streams that opened, in order.
  std::vector<std::shared_ptr<Opened>> opened(bool input) const {
    std::lock_guard lock(mutex_);
    return input ? captures_ : playbacks_;
  }

  void refuse(bool on) {
    std::lock_guard lock(mutex_);
    refusing_ = on;
  }

  // Ends the latest stream of that direction as the server does: a microphone's
  // callbacks let go of the capture channel.
  void end_latest(bool input) {
    auto streams = opened(input);
    auto& latest = *streams.back();
    latest.ended.store(true);
    if (latest.mic) latest.mic->release();
  }

  // Sends samples from the latest microphone (the test's thread only).
  void speak(std::span<const std::int16_t> samples) { opened(true).back()->mic->send(samples); }

 private:
  struct Stream final : platform::OutputStream {
    explicit Stream(std::shared_ptr<Opened> opened) : opened_(std::move(opened)) {}
    // A closed microphone lets go of the capture channel.
    ~Stream() override {
      if (opened_->mic) opened_->mic->release();
    }
    std::expected<void, std::string> start() override { return {}; }
    bool failed() const override { return opened_->ended.load(); }
    std::size_t writable() override { return 0; }
    std::size_t target() override { return 0; }
    std::expected<void, std::string> write(std::span<const std::int16_t>) override { return {}; }
    std::shared_ptr<Opened> opened_;
  };

  std::optional<std::shared_ptr<Opened>> note_open(const std::optional<std::string>& name, bool input) const {
    std::lock_guard lock(mutex_);
    ++(input ? capture_tries_ : playback_tries_);
    if (refusing_) return std::nullopt;
    auto opened = std::make_shared<Opened>();
    opened->name = name;
    (input ? captures_ : playbacks_).push_back(opened);
    return opened;
  }

  mutable std::mutex mutex_;
  mutable std::size_t capture_tries_ = 0;
  mutable std::size_t playback_tries_ = 0;
  mutable std::vector<std::shared_ptr<Opened>> captures_;
  mutable std::vector<std::shared_ptr<Opened>> playbacks_;
  bool refusing_ = false;
};

}  // namespace mv::voice::testing
