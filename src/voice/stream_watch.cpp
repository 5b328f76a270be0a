#include "voice/stream_watch.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "voice/capture.h"
#include "voice/hub_shared.h"

namespace mv::voice {
namespace {

template <typename Handle>
bool ended(const std::unique_ptr<Handle>& handle) {
  return handle && handle->stream && handle->stream->failed();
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

  if (!shared->devices_mutex.try_lock()) return;
  auto& devices = shared->devices;
  const bool capture_due = ended(devices.capture) || (!devices.capture && devices.powered && microphone_asked);
  const bool playback_due = ended(devices.playback) || (!devices.playback && devices.powered);
  if (capture_due && devices.capture_reopen.try_at(now)) start_capture(shared, devices.capture);
  if (playback_due && devices.playback_reopen.try_at(now)) start_playback(*shared, devices.playback);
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
