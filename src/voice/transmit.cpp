// Transmit state: push-to-talk, VOX, the transmit channel and the station's
// attributes, and the one place that decides when the station transmits.

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

#include "voice/hub.h"
#include "voice/hub_shared.h"
#include "voice/key_message.h"

namespace mv::voice {

namespace {
constexpr auto kPttReleaseDelay = std::chrono::milliseconds(150);

ChannelCommand key_on() { return command::SendData{std::string(kKeyOnMessage)}; }
ChannelCommand key_off() { return command::SendData{std::string(kKeyOffMessage)}; }
}  // namespace

void HubShared::decide_transmit_locked() {
  VoxSetting setting;
  {
    MutexLock lock(vox_mutex);
    setting = vox;
  }
  const bool held = ptt_held.load();
  const bool wish = held || (setting.enabled && vox_open.load());
  // Read once: the channel that decides is the channel that hears about it.
  const auto channel = transmit_channel();
  const bool now_on = wish && channel.has_value();
  if (transmitting.exchange(now_on) == now_on) return;
  if (channel) {
    if (now_on) {
      send_command(*channel, key_on());
      send_command(*channel, command::SetKeyed{true});
    } else {
      send_command(*channel, command::SetKeyed{false});
      send_command(*channel, key_off());
    }
  }
  // A start under push-to-talk chirps; an end without the key held chirps. A start by
  // VOX alone, or an end while the key is still held, stays quiet.
  unreported_changes.push_back(TransmitChange{now_on, now_on != !held});
}

void HubShared::report_transmit_changes() {
  for (;;) {
    std::vector<TransmitChange> changes;
    {
      MutexLock lock(transmit_mutex);
      // Another thread is reporting: it will find these changes before it stops.
      if (reporting || unreported_changes.empty()) return;
      reporting = true;
      changes.swap(unreported_changes);
    }
    // Reporting ends also when the event callback throws, so later changes still go out.
    struct EndReporting {
      HubShared& shared;
      ~EndReporting() {
        MutexLock lock(shared.transmit_mutex);
        shared.reporting = false;
      }
    } end_reporting{*this};
    for (const TransmitChange& change : changes) {
      if (change.chirp) play_cue(Cue{change.on ? CueId::TransmitStart : CueId::TransmitEnd});
      raise(hub_event::Transmitting{change.on});
    }
  }
}

void HubShared::update_transmit() {
  {
    MutexLock lock(transmit_mutex);
    decide_transmit_locked();
  }
  report_transmit_changes();
}

asio::awaitable<void> ptt_release_task(std::shared_ptr<HubShared> shared, std::uint64_t seq) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kPttReleaseDelay);
  co_await timer.async_wait(asio::use_awaitable);
  shared->finish_ptt_release(seq);
}

void HubShared::finish_ptt_release(std::uint64_t seq) {
  {
    MutexLock lock(transmit_mutex);
    if (ptt_seq.load() != seq) return;
    ptt_held.store(false);
    decide_transmit_locked();
  }
  report_transmit_changes();
}

void VoiceHub::set_ptt(bool pressed) {
  // Raised before the microphone opens, so that a release waiting to act is cancelled
  // at once; a release task that already passed its check finishes under the transmit
  // lock before the press below takes it.
  const std::uint64_t seq = shared_->ptt_seq.fetch_add(1) + 1;
  if (pressed) {
    ensure_capture();
    {
      MutexLock lock(shared_->transmit_mutex);
      shared_->ptt_held.store(true);
      shared_->decide_transmit_locked();
    }
    shared_->report_transmit_changes();
    return;
  }
  if (!shared_->ptt_held.load()) return;
  if (shared_->schedule_ptt_release) {
    shared_->schedule_ptt_release(seq);
  } else {
    // The wait cannot fail short of the runtime's stop; should it end in an error, the
    // key is released at once rather than held for ever.
    shared_->runtime.spawn(ptt_release_task(shared_, seq), [shared = shared_, seq](std::exception_ptr error) {
      if (!error) return;
      shared->diagnostics->note(Failure::TaskFailed, "push-to-talk release");
      shared->finish_ptt_release(seq);
    });
  }
}

void VoiceHub::set_vox(std::optional<float> threshold) {
  {
    MutexLock lock(shared_->vox_mutex);
    shared_->vox = threshold ? VoxSetting{true, *threshold} : VoxSetting{};
  }
  if (threshold) {
    ensure_capture();
  } else {
    shared_->vox_open.store(false);
  }
  shared_->update_transmit();
}

void VoiceHub::set_active_channel(const std::optional<std::string>& name) {
  {
    // One step: the hand-over and the decision that follows it.
    MutexLock transmit(shared_->transmit_mutex);
    const auto old = shared_->transmit_channel();
    if (old == name) return;
    const bool was_transmitting = shared_->transmitting.load();
    if (old && was_transmitting) {
      shared_->send_command(*old, command::SetKeyed{false});
      shared_->send_command(*old, key_off());
    }
    {
      MutexLock lock(shared_->transmit_channel_mutex);
      shared_->transmit_channel_name = name;
    }
    if (name) {
      shared_->send_command(*name, command::Activate{});
      if (was_transmitting) {
        shared_->send_command(*name, key_on());
        shared_->send_command(*name, command::SetKeyed{true});
      }
    }
    shared_->decide_transmit_locked();
  }
  shared_->report_transmit_changes();
}

AttributeMap station_attributes(std::uint64_t frequency, bool roger) {
  return AttributeMap{{"f", std::to_string(frequency)}, {"rb", roger ? "1" : "0"}};
}

void VoiceHub::set_attributes(std::uint64_t frequency, bool roger) {
  AttributeMap attributes = station_attributes(frequency, roger);
  {
    MutexLock lock(shared_->attributes_mutex);
    if (shared_->attributes == attributes) return;
    shared_->attributes = attributes;
  }
  if (auto channel = shared_->transmit_channel()) {
    shared_->send_command(*channel, command::SetAttributes{std::move(attributes)});
  }
}

}  // namespace mv::voice
