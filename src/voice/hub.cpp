#include "voice/hub.h"

#include <chrono>
#include <cstdlib>

#include "voice/channel_task.h"
#include "voice/devices.h"
#include "voice/fake_devices.h"
#include "voice/hub_shared.h"
#include "voice/stream_watch.h"

namespace mv::voice {

namespace {
// How long shutdown waits for the channels to leave their rooms.
constexpr auto kShutdownLeaveWait = std::chrono::seconds(2);

// With the devices lock held: the slot's stream goes (power-off, shutdown), and an open
// under way for it is not kept. The caller closes the stream after the lock.
template <typename Handle>
std::unique_ptr<Handle> let_go_of_stream(std::unique_ptr<Handle>& slot, SlotWatch& watch) {
  ++watch.generation;
  watch.asked = false;
  return std::move(slot);
}

// With the devices lock held, the slot's device changed: a stream that is open, or on
// its way, is let go of and asked for again, to open on the new device. A closed one
// stays closed. Whether one is asked for.
template <typename Handle>
bool move_to_new_device(std::unique_ptr<Handle>& slot, SlotWatch& watch, std::unique_ptr<Handle>& old) {
  const bool open = slot || watch.asked || watch.opening == watch.generation;
  old = let_go_of_stream(slot, watch);
  watch.asked = open;
  return open;
}
}  // namespace

std::shared_ptr<const AudioBackend> audio_backend_from_environment() {
  return std::getenv("MV_VOICE_FAKE") != nullptr ? synthetic_device_backend() : sound_device_backend();
}

VoiceHub::VoiceHub(std::unique_ptr<Runtime> runtime, std::shared_ptr<HubShared> shared)
    : runtime_(std::move(runtime)), shared_(std::move(shared)) {}

std::expected<std::shared_ptr<VoiceHub>, std::string> VoiceHub::create(HubEventCallback on_event) {
  return create(std::move(on_event), audio_backend_from_environment());
}

std::expected<std::shared_ptr<VoiceHub>, std::string> VoiceHub::create(HubEventCallback on_event,
                                                                       std::shared_ptr<const AudioBackend> audio) {
  if (auto ready = channel_layer_ready(); !ready) return std::unexpected(ready.error());
  auto runtime = Runtime::create();
  if (!runtime) return std::unexpected(runtime.error());
  auto shared = std::make_shared<HubShared>((*runtime)->handle(), std::move(on_event), std::move(audio));
  // The watch opens every stream: without it the radio would stay deaf and mute.
  if (auto started = start_stream_watch(shared); !started) return std::unexpected(started.error());
  return std::shared_ptr<VoiceHub>(new VoiceHub(std::move(*runtime), std::move(shared)));
}

VoiceHub::~VoiceHub() {
  shutdown();
  runtime_->stop();
}

void VoiceHub::connect_channel(const std::string& name, const std::string& url, const std::string& token) {
  auto [sender, receiver] = CommandQueue::create(shared_->runtime);
  ChannelEntry entry;
  entry.commands = sender;
  entry.source = make_channel_source();
  entry.generation = shared_->generation_counter.fetch_add(1);
  entry.keyed = std::make_shared<std::atomic<bool>>(false);
  ChannelLaunch launch{name, url, token, shared_, entry.keyed, std::move(receiver), entry.generation, entry.source, {}};

  ChannelEntry replaced;  // released after the lock is left: closes the old task's queue
  {
    MutexLock lock(shared_->registry_mutex);
    auto [it, inserted] = shared_->registry.try_emplace(name);
    if (!inserted) replaced = std::move(it->second);
    it->second = std::move(entry);
  }
  sender = CommandSender();  // the registry holds the only sender now
  replaced = ChannelEntry();

  ensure_playback();
  if (shared_->transmit_channel() == name) shared_->send_command(name, command::Activate{});
  spawn_channel_task(std::move(launch));
}

void VoiceHub::disconnect_channel(const std::string& name) {
  ChannelEntry removed;
  {
    MutexLock lock(shared_->registry_mutex);
    if (auto it = shared_->registry.find(name); it != shared_->registry.end()) {
      removed = std::move(it->second);
      shared_->registry.erase(it);
    }
  }
  removed = ChannelEntry();
  shared_->mixer->remove_room(name);
}

std::vector<std::string> VoiceHub::registered_channels() {
  MutexLock lock(shared_->registry_mutex);
  std::vector<std::string> names;
  names.reserve(shared_->registry.size());
  for (const auto& [name, entry] : shared_->registry) names.push_back(name);
  return names;
}

void VoiceHub::set_enabled(bool on) {
  if (on) {
    {
      MutexLock lock(shared_->devices_mutex);
      shared_->devices.powered = true;
    }
    ensure_playback();
  } else {
    set_ptt(false);
    for (const auto& name : registered_channels()) disconnect_channel(name);
    std::unique_ptr<CaptureHandle> capture;
    {
      MutexLock lock(shared_->devices_mutex);
      shared_->devices.powered = false;
      capture = let_go_of_stream(shared_->devices.capture, shared_->devices.capture_watch);
    }
    // The microphone closes here, with the lock left.
  }
  shared_->mixer->set_enabled(on);
}

void VoiceHub::set_devices(const std::optional<std::string>& input, const std::optional<std::string>& output,
                           bool noise_suppression, bool echo_cancellation, bool gain_control) {
  std::unique_ptr<CaptureHandle> old_capture;  // closed after the lock
  std::unique_ptr<PlaybackHandle> old_playback;
  bool asked = false;
  {
    MutexLock lock(shared_->devices_mutex);
    auto& devices = shared_->devices;
    if (devices.input_name == input && devices.output_name == output &&
        devices.noise_suppression == noise_suppression && devices.echo_cancellation == echo_cancellation &&
        devices.gain_control == gain_control) {
      return;
    }
    const bool input_changed = devices.input_name != input;
    const bool output_changed = devices.output_name != output;
    devices.input_name = input;
    devices.output_name = output;
    devices.noise_suppression = noise_suppression;
    devices.echo_cancellation = echo_cancellation;
    devices.gain_control = gain_control;
    shared_->config_generation.fetch_add(1);

    if (input_changed) asked |= move_to_new_device(devices.capture, devices.capture_watch, old_capture);
    if (output_changed) asked |= move_to_new_device(devices.playback, devices.playback_watch, old_playback);
  }
  if (asked) shared_->watch_signal->wake();
}

void VoiceHub::shutdown() {
  // A transmission ends now, unkeyed and with its key-off, while its channel is still
  // there to send them: a release would act 150 ms later, after the channels are gone.
  set_active_channel(std::nullopt);
  set_enabled(false);
  std::call_once(shutdown_started_,
                 [this] { leave_deadline_ = std::chrono::steady_clock::now() + kShutdownLeaveWait; });
  std::unique_ptr<PlaybackHandle> playback;  // closed after the lock
  {
    MutexLock lock(shared_->devices_mutex);
    playback = let_go_of_stream(shared_->devices.playback, shared_->devices.playback_watch);
  }
  playback.reset();
  // The channel tasks send what is queued and leave their rooms, which listeners hear at
  // once; a room that is never left would only time out at the server. A server that
  // does not answer holds the hub's way out no longer than the bound, all shutdowns together.
  shared_->channel_tasks->wait_all_ended(leave_deadline_);
}

void VoiceHub::ensure_capture() {
  {
    MutexLock lock(shared_->devices_mutex);
    if (shared_->devices.capture) return;
    shared_->devices.capture_watch.asked = true;
  }
  shared_->watch_signal->wake();
}

void VoiceHub::ensure_playback() {
  {
    MutexLock lock(shared_->devices_mutex);
    if (shared_->devices.playback) return;
    shared_->devices.playback_watch.asked = true;
  }
  shared_->watch_signal->wake();
}

void VoiceHub::play_cue(const Cue& cue) { shared_->play_cue(cue); }

ReceiveStatus VoiceHub::receive_status() {
  return shared_->mixer->receive_status();
}

std::vector<ActiveSpeaker> VoiceHub::active_speakers() {
  return shared_->mixer->active_speakers();
}

float VoiceHub::mic_level() {
  MutexLock lock(shared_->level_mutex);
  return shared_->mic_level;
}

bool VoiceHub::transmitting() const { return shared_->transmitting.load(); }

std::shared_ptr<SharedMixer> VoiceHub::mixer() const { return shared_->mixer; }

void VoiceHub::set_monitored_channels(const std::vector<std::string>& names) {
  shared_->mixer->set_monitored(names);
}

}  // namespace mv::voice
