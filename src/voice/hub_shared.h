#pragma once

// The record in which the hub, the channel tasks, the key-release tasks, the capture
// thread and the playback feeder meet. One lock per concern; no operation holds two
// of them at once, and the event callback is never called under any of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voice/channel_command.h"
#include "voice/cues.h"
#include "voice/audio_backend.h"
#include "voice/diagnostics.h"
#include "voice/far_end.h"
#include "voice/hub_event.h"
#include "voice/hub_clock.h"
#include "voice/mixer.h"
#include "voice/slot_watch.h"
#include "voice/runtime.h"
#include "voice/running_tasks.h"
#include "voice/stream_watch_signal.h"
#include "voice/thread_annotations.h"

namespace mv::livekit {
class AudioSource;
}

namespace mv::voice {

// One registered channel (keyed by channel name in the registry).
struct ChannelEntry {
  CommandSender commands;
  // 48000 Hz mono, unqueued; the capture thread feeds it while `keyed` is set.
  std::shared_ptr<livekit::AudioSource> source;
  // Written only by the channel task; read by the capture thread.
  std::shared_ptr<std::atomic<bool>> keyed;
  // Tells this connection apart from an earlier or later one under the same name.
  std::uint64_t generation = 0;
};

// The audio devices and the capture cleaning flags, under the devices lock. Only the
// stream watch opens streams (see stream_watch.h), never with this lock held: the hub
// asks it for them. Streams let go of are closed after the lock is left.
struct DeviceState {
  std::optional<std::string> input_name;   // none: the system default microphone
  std::optional<std::string> output_name;  // none: the system default speaker
  // A stream the sound server has ended stays here until the stream watch replaces it.
  std::unique_ptr<CaptureHandle> capture;
  std::unique_ptr<PlaybackHandle> playback;
  // The radio is on (set_enabled): the speaker should be open, and the microphone too
  // while VOX is set or push-to-talk held.
  bool powered = false;
  SlotWatch capture_watch;
  SlotWatch playback_watch;
  bool noise_suppression = true;
  bool echo_cancellation = true;
  bool gain_control = false;
};

// A change of `transmitting` whose cue and event are still to come.
struct TransmitChange {
  bool on = false;
  bool chirp = false;  // TransmitStart or TransmitEnd plays
};

struct VoxSetting {
  bool enabled = false;    // set exactly while a threshold is present
  float threshold = 0.0f;  // block RMS on the 0..1 scale
};

struct HubShared {
  HubShared(RuntimeHandle runtime, HubEventCallback on_event, std::shared_ptr<const AudioBackend> audio);
  // Ends the stream watch.
  ~HubShared();
  HubShared(const HubShared&) = delete;
  HubShared& operator=(const HubShared&) = delete;

  // 1. Hands work from outside threads to the hub's runtime.
  RuntimeHandle runtime;
  // 2. Receive timestamps and VOX hold times are f64 ms since this instant.
  HubClock::time_point hub_start;
  // 3. Channel registry.
  Mutex registry_mutex;
  std::map<std::string, ChannelEntry> registry MV_GUARDED_BY(registry_mutex);
  // 4. The transmit channel.
  Mutex transmit_channel_mutex;
  std::optional<std::string> transmit_channel_name MV_GUARDED_BY(transmit_channel_mutex);
  // 5. The station's last participant attributes ("f", "rb").
  Mutex attributes_mutex;
  AttributeMap attributes MV_GUARDED_BY(attributes_mutex);
  // 6. The receive mixer, behind its own mutex.
  std::shared_ptr<SharedMixer> mixer;
  // The microphones and speakers, chosen at creation; never changes.
  const std::shared_ptr<const AudioBackend> audio;
  // 7. Devices and cleaning flags.
  Mutex devices_mutex;
  DeviceState devices MV_GUARDED_BY(devices_mutex);
  // Wakes the stream watch when the hub asks for a stream; its own lock.
  const std::shared_ptr<StreamWatchSignal> watch_signal = std::make_shared<StreamWatchSignal>();
  // 8. Raised whenever set_devices changes anything; the capture thread rebuilds its cleaner.
  std::atomic<std::uint64_t> config_generation{0};
  // 9-10. Far-end channel (bounded to 50 blocks): playback streams send, the capture
  // thread alone drains.
  std::shared_ptr<FarEndQueue> far_end;
  // 11.
  HubEventCallback on_event;
  // Failures absorbed by design, counted (and logged when asked for at creation).
  std::shared_ptr<Diagnostics> diagnostics;
  // 12. Raised on every set_ptt call; a release task acts only if it is unchanged.
  std::atomic<std::uint64_t> ptt_seq{0};
  // 13. Latest microphone block level, 0..1.
  Mutex level_mutex;
  float mic_level MV_GUARDED_BY(level_mutex) = 0.0f;
  // 14. The next connection's generation; the first is 1.
  std::atomic<std::uint64_t> generation_counter{1};
  // The channel tasks that have not ended yet, replaced or removed ones among them:
  // shutdown waits a bounded time for them to leave their rooms.
  const std::shared_ptr<RunningTasks> channel_tasks = std::make_shared<RunningTasks>();
  // 15. VOX setting.
  Mutex vox_mutex;
  VoxSetting vox MV_GUARDED_BY(vox_mutex);
  // Until when (ms since hub_start) the VOX gate stays open. Kept here, not by one
  // capture thread, so that a microphone opened anew (another device, the chosen one
  // back) keeps an open gate's hang time. Written by the capture threads.
  double vox_hold_until MV_GUARDED_BY(vox_mutex) = 0.0;
  // 16. Transmit flags. `transmitting` and `ptt_held` are written only under the
  // transmit lock; everyone may read them without it.
  std::atomic<bool> ptt_held{false};
  std::atomic<bool> vox_open{false};
  std::atomic<bool> transmitting{false};

  // The transmit lock: each transmit decision and the commands that carry it out are
  // one step under it, so racing callers cannot interleave their key-on and key-off
  // commands or lose a press. It is taken before the VOX, transmit-channel and
  // registry locks (one at a time under it) and never while any of them is held.
  Mutex transmit_mutex;
  // Transmit changes decided but not yet reported (cue and event), in decision order;
  // under the transmit lock.
  std::vector<TransmitChange> unreported_changes MV_GUARDED_BY(transmit_mutex);
  bool reporting MV_GUARDED_BY(transmit_mutex) = false;  // some thread is reporting changes; under the transmit lock
  // Left empty, the 150 ms wait after a push-to-talk release runs on the runtime
  // (ptt_release_task). A test sets its own clock here, before any press, and calls
  // finish_ptt_release itself.
  std::function<void(std::uint64_t seq)> schedule_ptt_release_for_testing;
  // Left empty, elapsed_ms reads the steady clock. A test sets its own here before any
  // thread of the hub reads it, and moves it as it likes.
  std::function<HubClock::time_point()> clock_for_testing;

  // True when the registry holds `name` with this generation.
  bool is_registered_connection(const std::string& name, std::uint64_t generation);
  // Removes `name` if its generation matches; whether it did.
  bool unregister_connection(const std::string& name, std::uint64_t generation);
  // A copy of the transmit channel's name.
  std::optional<std::string> transmit_channel();
  // Queues the command for `name`; dropped when it is not registered or its task ended.
  void send_command(const std::string& name, ChannelCommand command);
  // Recomputes `transmitting` and carries out a change (keying, key message, cue, event).
  void update_transmit() MV_EXCLUDES(transmit_mutex);
  // The decision itself, with the transmit lock held: sends the commands of a change
  // and queues its cue and event for report_transmit_changes.
  void decide_transmit_locked() MV_REQUIRES(transmit_mutex);
  // Plays the cue and raises the event of every decided change, in decision order,
  // with no hub lock held. Call after leaving the transmit lock.
  void report_transmit_changes() MV_EXCLUDES(transmit_mutex);
  // The end of a release's wait: releases push-to-talk if no set_ptt came since.
  void finish_ptt_release(std::uint64_t seq) MV_EXCLUDES(transmit_mutex);

  // Mixes a cue into the receive mixer's cue ring.
  void play_cue(const Cue& cue);
  // Calls the event callback (never under a hub lock).
  void raise(const HubEvent& event) const;
  // Milliseconds since hub_start.
  double elapsed_ms() const;
};

}  // namespace mv::voice
