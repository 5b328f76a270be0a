#pragma once

// An audio back end whose streams the test controls, as a sound server would treat
// them: it ends open streams (the server went away), refuses to open new ones while
// told to (the server is not back yet), or only those of one device (there, and
// refusing), holds every open until thawed (the server stands still), speaks into the
// open microphones, and plugs named devices in and out, opening a name that is not
// plugged in on "fallback". No thread of its own: the speaker has no feeder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
    std::atomic<bool> closed{false};      // its owner has let go of it
    std::shared_ptr<CaptureSender> mic;   // a microphone's sender, as its callbacks hold it

    // The id of the device it runs on.
    std::string device() const {
      std::lock_guard lock(mutex);
      return device_id;
    }
    void move_to(std::string id) {
      std::lock_guard lock(mutex);
      device_id = std::move(id);
    }

    mutable std::mutex mutex;
    std::string device_id;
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

  std::optional<std::string> named_device_id(const std::string& name, bool) const override {
    std::lock_guard lock(mutex_);
    ++looks_;
    auto it = plugged_.find(name);
    if (it == plugged_.end()) return std::nullopt;
    return it->second;
  }

  // Plugs in the device `name` under `id`; none unplugs it.
  void plug(const std::string& name, std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    if (id) {
      plugged_[name] = *id;
    } else {
      plugged_.erase(name);
    }
  }
  // Calls of named_device_id so far.
  std::size_t looks() const {
    std::lock_guard lock(mutex_);
    return looks_;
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

  // Opens of the device `name` (asked for by that name) fail while `on`.
  void refuse_device(const std::string& name, bool on) {
    std::lock_guard lock(mutex_);
    if (on) {
      refused_.insert(name);
    } else {
      refused_.erase(name);
    }
  }

  // While frozen, every open waits (on its caller's thread) until thawed.
  void freeze(bool on) {
    {
      std::lock_guard lock(mutex_);
      frozen_ = on;
    }
    changed_.notify_all();
  }
  // Waits (a limit only a hang reaches) until `count` opens in all have met the freeze.
  bool wait_held_opens(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_opens_ >= count; });
  }
  // Waits (a limit only a hang reaches) until `count` streams of that direction opened.
  bool wait_opened(bool input, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return (input ? captures_ : playbacks_).size() >= count; });
  }
  // Waits (a limit only a hang reaches) until `count` opens of that direction were tried.
  bool wait_tries(bool input, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return (input ? capture_tries_ : playback_tries_) >= count; });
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
      opened_->closed.store(true);
      if (opened_->mic) opened_->mic->release();
    }
    std::expected<void, std::string> start() override { return {}; }
    bool failed() const override { return opened_->ended.load(); }
    std::string device_id() const override { return opened_->ended.load() ? std::string() : opened_->device(); }
    std::size_t writable() override { return 0; }
    std::size_t target() override { return 0; }
    std::expected<void, std::string> write(std::span<const std::int16_t>) override { return {}; }
    std::shared_ptr<Opened> opened_;
  };

  std::optional<std::shared_ptr<Opened>> note_open(const std::optional<std::string>& name, bool input) const {
    std::unique_lock lock(mutex_);
    if (frozen_) {
      ++held_opens_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !frozen_; });
    }
    ++(input ? capture_tries_ : playback_tries_);
    changed_.notify_all();
    if (refusing_ || (name && refused_.contains(*name))) return std::nullopt;
    auto opened = std::make_shared<Opened>();
    opened->name = name;
    auto it = name ? plugged_.find(*name) : plugged_.end();
    opened->move_to(it != plugged_.end() ? it->second : "fallback");
    (input ? captures_ : playbacks_).push_back(opened);
    return opened;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool frozen_ = false;
  mutable std::size_t held_opens_ = 0;
  std::set<std::string> refused_;
  mutable std::size_t capture_tries_ = 0;
  mutable std::size_t playback_tries_ = 0;
  mutable std::vector<std::shared_ptr<Opened>> captures_;
  mutable std::vector<std::shared_ptr<Opened>> playbacks_;
  bool refusing_ = false;
  std::map<std::string, std::string> plugged_;  // device name to id
  mutable std::size_t looks_ = 0;
};

}  // namespace mv::voice::testing
