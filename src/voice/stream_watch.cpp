#include "voice/stream_watch.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/named_thread.h"
#include "voice/capture.h"
#include "voice/hub_shared.h"
#include "voice/render.h"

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

// An open decided under the devices lock and made after it is left.
struct PlannedOpen {
  std::optional<std::string> name;  // the chosen device; none for the default
  // Takes a running stream back to its chosen device: that device or nothing. Else the
  // default device stands in when the chosen one does not open.
  bool back_to_chosen = false;
  std::uint64_t generation = 0;  // the slot's, when decided
};

struct PlannedOpens {
  std::optional<PlannedOpen> microphone;
  std::optional<PlannedOpen> speaker;
};

// With the devices lock held: an open starts for this generation of the slot.
PlannedOpen begin_open(SlotWatch& watch, const std::optional<std::string>& name, bool back_to_chosen) {
  watch.opening = watch.generation;
  return PlannedOpen{name, back_to_chosen, watch.generation};
}

// With the devices lock held: whether the slot is to be opened now, and how. `should_hold`
// tells whether an empty slot should hold a stream.
template <typename Handle>
std::optional<PlannedOpen> plan_open(const std::unique_ptr<Handle>& slot, SlotWatch& watch, bool should_hold,
                                     const std::optional<std::string>& name, HubClock::time_point now) {
  if (slot && !ended(slot)) {
    watch.asked = false;
    return std::nullopt;
  }
  if (watch.opening == watch.generation) return std::nullopt;  // it comes
  if (watch.asked) {
    // Asked for: at once, and counted as a try for the pacing of those that follow.
    watch.asked = false;
    watch.reopen.last_try = now;
  } else if (!(ended(slot) || should_hold) || !watch.reopen.try_at(now)) {
    return std::nullopt;
  }
  // The chosen device is tried now: asking again where it is waits its pacing.
  if (name) watch.chosen_look.last_try = now;
  return begin_open(watch, name, false);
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
  if (!chosen || !running(slot) || watch.opening == watch.generation) return std::nullopt;
  if (watch.chosen_name == *chosen && slot->stream->device_id() == watch.chosen_id) return std::nullopt;
  if (!watch.chosen_look.try_at(now)) return std::nullopt;
  return AwayFromChosen{*chosen, std::nullopt};
}

// With the devices lock held, after asking where the chosen device is: whether the
// stream in `slot`, still chosen under that name, runs elsewhere while the device is
// there, so that opening it again puts it back.
template <typename Handle>
std::optional<PlannedOpen> plan_back_to_chosen(const std::unique_ptr<Handle>& slot,
                                               const std::optional<std::string>& chosen, SlotWatch& watch,
                                               const std::optional<AwayFromChosen>& away) {
  if (!away || !away->id || chosen != away->name) return std::nullopt;
  watch.chosen_name = away->name;
  watch.chosen_id = *away->id;
  if (!running(slot) || slot->stream->device_id() == *away->id || watch.opening == watch.generation)
    return std::nullopt;
  return begin_open(watch, chosen, true);
}

// Opens as planned, with no lock held; failures are noted. `input` tells the direction.
template <typename Opened, typename Open>
std::optional<Opened> open_as_planned(const HubShared& shared, const std::optional<PlannedOpen>& plan, bool input,
                                      Open open) {
  if (!plan) return std::nullopt;
  const char* what = input ? "microphone" : "speakers";
  auto chosen = open(plan->name);
  if (chosen) return std::optional<Opened>(std::move(*chosen));
  shared.diagnostics->note(Failure::DeviceOpen, what, chosen.error());
  // A chosen device that is missing opened the default one already. One that is there
  // and refuses to open (a sink that takes no PCM, a source with no stream to spare)
  // leaves the default device to stand in meanwhile; the watch keeps trying the chosen.
  if (plan->back_to_chosen || !plan->name || !shared.audio->named_device_id(*plan->name, input)) return std::nullopt;
  auto fallback = open(std::nullopt);
  if (fallback) return std::optional<Opened>(std::move(*fallback));
  shared.diagnostics->note(Failure::DeviceOpen, what, fallback.error());
  return std::nullopt;
}

// With the devices lock held, once an open is over: whether the slot takes what it
// brought. It does while its generation is the one the open began in and it holds no
// running stream, unless the open was to take that stream back to its chosen device.
// What the slot held before, or the opened stream it does not take, goes to `let_go`.
template <typename Handle>
bool keep(std::unique_ptr<Handle>& slot, SlotWatch& watch, const PlannedOpen& plan, std::unique_ptr<Handle> opened,
          std::unique_ptr<Handle>& let_go) {
  if (watch.opening == plan.generation) watch.opening.reset();
  const bool wanted = opened && watch.generation == plan.generation && (plan.back_to_chosen || !running(slot));
  if (!wanted) {
    let_go = std::move(opened);
    return false;
  }
  let_go = std::move(slot);
  slot = std::move(opened);
  watch.asked = false;
  return true;
}

// Makes the planned opens with no lock held, keeps what the slots still want and starts
// the capture thread of a kept microphone. Streams let go of close after the lock.
void open_and_keep(const std::shared_ptr<HubShared>& shared, const PlannedOpens& plans) {
  if (!plans.microphone && !plans.speaker) return;
  auto microphone = open_as_planned<OpenedMicrophone>(
      *shared, plans.microphone, true, [&](const auto& name) { return open_microphone(*shared->audio, name); });
  auto speaker = open_as_planned<std::unique_ptr<PlaybackHandle>>(*shared, plans.speaker, false, [&](const auto& name) {
    return shared->audio->open_playback(name, mixer_renderer(shared->mixer, shared->far_end));
  });

  std::unique_ptr<CaptureHandle> old_microphone;
  std::unique_ptr<PlaybackHandle> old_speaker;
  bool microphone_kept = false;
  std::uint32_t rate = 0, channels = 0;
  std::shared_ptr<std::atomic<bool>> released;
  {
    MutexLock lock(shared->devices_mutex);
    auto& devices = shared->devices;
    if (plans.microphone) {
      microphone_kept = keep(devices.capture, devices.capture_watch, *plans.microphone,
                             microphone ? std::move(microphone->handle) : nullptr, old_microphone);
      if (microphone_kept) {
        // Read here: once the lock is left, a power-off may let go of the stream.
        rate = devices.capture->sample_rate;
        channels = devices.capture->channels;
        released = devices.capture->stop;
      }
    }
    if (plans.speaker) {
      keep(devices.playback, devices.playback_watch, *plans.speaker, speaker ? std::move(*speaker) : nullptr,
           old_speaker);
    }
  }
  if (microphone_kept) start_voice_in(shared, std::move(microphone->receiver), rate, channels, std::move(released));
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

  PlannedOpens opens;
  std::optional<AwayFromChosen> capture_away;
  std::optional<AwayFromChosen> playback_away;
  {
    MutexLock lock(shared->devices_mutex);
    auto& devices = shared->devices;
    opens.microphone = plan_open(devices.capture, devices.capture_watch, devices.powered && microphone_asked,
                                 devices.input_name, now);
    opens.speaker = plan_open(devices.playback, devices.playback_watch, devices.powered, devices.output_name, now);
    capture_away = away_from_chosen(devices.capture, devices.input_name, devices.capture_watch, now);
    playback_away = away_from_chosen(devices.playback, devices.output_name, devices.playback_watch, now);
  }
  open_and_keep(shared, opens);
  if (!capture_away && !playback_away) return;

  // Asked without the devices lock: a sound server that does not answer holds up only
  // this look, not the hub's callers.
  if (capture_away) capture_away->id = shared->audio->named_device_id(capture_away->name, true);
  if (playback_away) playback_away->id = shared->audio->named_device_id(playback_away->name, false);

  PlannedOpens returns;
  {
    MutexLock lock(shared->devices_mutex);
    auto& devices = shared->devices;
    returns.microphone = plan_back_to_chosen(devices.capture, devices.input_name, devices.capture_watch, capture_away);
    returns.speaker = plan_back_to_chosen(devices.playback, devices.output_name, devices.playback_watch, playback_away);
  }
  open_and_keep(shared, returns);
}

std::expected<void, std::string> start_stream_watch(const std::shared_ptr<HubShared>& shared) {
  return platform::spawn_named_thread(
      "mv-voice-watch", [record = std::weak_ptr<HubShared>(shared), signal = shared->watch_signal] {
        while (signal->wait(kStreamWatchEvery)) {
          const auto shared = record.lock();
          if (!shared) return;
          watch_streams(shared, HubClock::now());
        }
      });
}

}  // namespace mv::voice
