#include "voice/stream_watch.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <string>

#include "voice/capture.h"
#include "voice/hub_shared.h"

namespace mv::voice {
namespace {

template <typename Handle>
bool ended(const std::unique_ptr<Handle>& handle) {
  return handle && handle->stream && handle->stream->failed();
}

template <typename Handle>
bool running(const std::unique_ptr<Handle>& handle) {
  return handle && handle->stream && !handle->stream->failed();
}

// A running stream that is not on the device last found under its chosen name.
struct AwayFromChosen {
  std::string name;               // the chosen name
  std::optional<std::string> id;  // where that device is now, once asked
};

// With the devices lock held: whether the stream in `slot` should be looked into (its
// pacing allowing), and under which name.
template <typename Handle>
std::optional<AwayFromChosen> away_from_chosen(const std::unique_ptr<Handle>& slot,
                                               const std::optional<std::string>& chosen, SlotWatch& watch,
                                               HubClock::time_point now) {
  if (!chosen || !running(slot)) return std::nullopt;
  if (watch.chosen_name == *chosen && slot->stream->device_id() == watch.chosen_id) return std::nullopt;
  if (!watch.chosen_look.try_at(now)) return std::nullopt;
  return AwayFromChosen{*chosen, std::nullopt};
}

// With the devices lock held, after asking where the chosen device is: whether the
// stream in `slot`, still chosen under that name, runs elsewhere while the device is
// there, so that opening it again puts it back.
template <typename Handle>
bool back_to_chosen(const std::unique_ptr<Handle>& slot, const std::optional<std::string>& chosen, SlotWatch& watch,
                    const std::optional<AwayFromChosen>& away) {
  if (!away || !away->id || chosen != away->name) return false;
  watch.chosen_name = away->name;
  watch.chosen_id = *away->id;
  return running(slot) && slot->stream->device_id() != *away->id;
}

}  // namespace

void watch_streams(const std::shared_ptr<HubShared>& shared, HubClock::time_point now) {
  // Read before the devices lock is taken: the hub holds one lock at a time.
  bool vox_set = false;
  {
    MutexLock lock(shared->vox_mutex);
    vox_set = shared->vox.enabled;
  }
  const bool microphone_asked = vox_set || shared->ptt_held.load();

  std::optional<AwayFromChosen> capture_away;
  std::optional<AwayFromChosen> playback_away;
  {
    if (!shared->devices_mutex.try_lock()) return;
    auto& devices = shared->devices;
    const bool capture_due = ended(devices.capture) || (!devices.capture && devices.powered && microphone_asked);
    const bool playback_due = ended(devices.playback) || (!devices.playback && devices.powered);
    if (capture_due && devices.capture_watch.reopen.try_at(now)) start_capture(shared, devices.capture);
    if (playback_due && devices.playback_watch.reopen.try_at(now)) start_playback(*shared, devices.playback);
    capture_away = away_from_chosen(devices.capture, devices.input_name, devices.capture_watch, now);
    playback_away = away_from_chosen(devices.playback, devices.output_name, devices.playback_watch, now);
    shared->devices_mutex.unlock();
  }
  if (!capture_away && !playback_away) return;

  // Asked without the devices lock: a sound server that does not answer holds up only
  // this look, not the hub's callers.
  if (capture_away) capture_away->id = shared->audio->named_device_id(capture_away->name, true);
  if (playback_away) playback_away->id = shared->audio->named_device_id(playback_away->name, false);

  if (!shared->devices_mutex.try_lock()) return;
  auto& devices = shared->devices;
  if (back_to_chosen(devices.capture, devices.input_name, devices.capture_watch, capture_away))
    start_capture(shared, devices.capture);
  if (back_to_chosen(devices.playback, devices.output_name, devices.playback_watch, playback_away))
    start_playback(*shared, devices.playback);
  shared->devices_mutex.unlock();
}

asio::awaitable<void> stream_watch_task(std::shared_ptr<HubShared> shared) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kStreamWatchEvery);
    co_await timer.async_wait(asio::use_awaitable);
    watch_streams(shared, HubClock::now());
  }
}

}  // namespace mv::voice
