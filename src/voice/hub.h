#pragma once

// The voice engine's front: the one handle through which the panel, the start-up and
// the "ptt" thread drive rooms and audio. Every method is synchronous: a few short
// critical sections and queue pushes; network work runs on the hub's runtime, and the
// sound server is waited for only by the stream watch's thread (stream_watch.h).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voice/audio_backend.h"
#include "voice/channel_command.h"
#include "voice/cues.h"
#include "voice/hub_event.h"
#include "voice/mixer.h"
#include "voice/runtime.h"

namespace mv::voice {

struct HubShared;

class VoiceHub {
 public:
  // Builds the runtime, the far-end channel, the receive mixer and the shared record,
  // on the back end the environment asks for (audio_backend_from_environment).
  // Fails with the error text when the runtime or the LiveKit library cannot start.
  [[nodiscard]] static std::expected<std::shared_ptr<VoiceHub>, std::string> create(HubEventCallback on_event);
  // The same on the given back end.
  [[nodiscard]] static std::expected<std::shared_ptr<VoiceHub>, std::string> create(
      HubEventCallback on_event, std::shared_ptr<const AudioBackend> audio);

  // Runs shutdown, then stops the runtime: every task still running is dropped where
  // it stands, without any event.
  ~VoiceHub();
  VoiceHub(const VoiceHub&) = delete;
  VoiceHub& operator=(const VoiceHub&) = delete;

  void connect_channel(const std::string& name, const std::string& url, const std::string& token);
  void disconnect_channel(const std::string& name);
  std::vector<std::string> registered_channels();
  void set_enabled(bool on);
  void set_devices(const std::optional<std::string>& input, const std::optional<std::string>& output,
                   bool noise_suppression, bool echo_cancellation, bool gain_control);
  // Ends a transmission with its unkeying and key-off, powers off, closes the speaker
  // and waits until every channel has left its room: at most two seconds from the
  // hub's first shutdown, however many follow (the destructor's among them).
  void shutdown();
  // Ask the stream watch to open the microphone or the speaker, if it is not open, and
  // return at once: the stream comes once the sound server has opened it.
  void ensure_capture();
  void ensure_playback();
  void play_cue(const Cue& cue);
  ReceiveStatus receive_status();
  std::vector<ActiveSpeaker> active_speakers();
  float mic_level();
  bool transmitting() const;
  // The receive mixer; the panel sets the receive parameters through it.
  std::shared_ptr<SharedMixer> mixer() const;
  void set_monitored_channels(const std::vector<std::string>& names);

  // Transmit state.
  void set_ptt(bool pressed);
  void set_vox(std::optional<float> threshold);
  void set_active_channel(const std::optional<std::string>& name);
  void set_attributes(std::uint64_t frequency, bool roger);

  // The record the hub's threads share; tests reach past the public face through it.
  const std::shared_ptr<HubShared>& shared_for_testing() const { return shared_; }

 private:
  VoiceHub(std::unique_ptr<Runtime> runtime, std::shared_ptr<HubShared> shared);

  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<HubShared> shared_;
  // Until when shutdown waits for the rooms to be left: taken once, by the first
  // shutdown on whichever thread calls it, and only read after that.
  std::once_flag shutdown_started_;
  std::chrono::steady_clock::time_point leave_deadline_;
};

// The synthetic devices when MV_VOICE_FAKE is present (any value, also empty), else
// the desktop's sound devices.
std::shared_ptr<const AudioBackend> audio_backend_from_environment();

// Waits 150 ms on the runtime's timer; then, if no set_ptt call came meanwhile,
// releases push-to-talk and recomputes the transmit state.
asio::awaitable<void> ptt_release_task(std::shared_ptr<HubShared> shared, std::uint64_t seq);

// The attributes a station publishes: "f" (Hz, decimal) and "rb" ("1"/"0").
AttributeMap station_attributes(std::uint64_t frequency, bool roger);

}  // namespace mv::voice
