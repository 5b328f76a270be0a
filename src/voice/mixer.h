#pragma once

// The receive side's shared state: remote speakers per room, the listener's receive
// parameters, the cue ring, the hiss generator and the render clock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voice/backlog.h"
#include "voice/block_size.h"
#include "voice/cues.h"
#include "voice/dsp.h"
#include "voice/thread_annotations.h"

namespace mv::voice {

struct ReceiveStatus {
  float signal = 0.0f;
  float hiss = 0.0f;
  bool busy = false;
};

struct ActiveSpeaker {
  std::string channel;
  std::string identity;
  std::uint64_t frequency = 0;
  float level = 0.0f;
  bool speaking = false;
  bool audible = false;
};

// A speaker keeps at most the newest 200 ms of voice.
inline constexpr std::size_t kSpeakerFifoCap = 9600;
// A pending squelch tail waits until no voice has arrived for this long.
inline constexpr double kLateVoiceQuietMs = 40.0;

// One remote participant of one room, as the receiver hears it.
struct RemoteSpeaker {
  std::optional<std::uint64_t> frequency;
  std::deque<std::int16_t> samples;
  std::string track_key;
  double active_until = 0.0;
  std::uint64_t dropout_remaining = 0;
  std::uint64_t noise_state = 0;
  // Both sections start as the RBJ low-pass for 3600 Hz, Q 1.
  Biquad lowpass1{0.044414792f, 0.088829584f, 0.044414792f, -1.4523391f, 0.62999815f};
  Biquad lowpass2{0.044414792f, 0.088829584f, 0.044414792f, -1.4523391f, 0.62999815f};
  float cutoff = 3600.0f;
  float gain_envelope = 1.0f;
  float level = 0.0f;
  bool roger = false;
  bool key_on = false;
  bool audible = false;
  bool tail_pending = false;
  // When voice last arrived while a tail was pending, or right before the track was
  // muted (ms since hub start): voice still on its way at the key-off, which plays
  // before the tail.
  double late_voice_at = -std::numeric_limits<double>::infinity();
  // Track key of the speaker's track while the room reports it muted, else empty. A
  // muted track's stream keeps delivering silent frames; they are not queued, so the
  // queue drains at key-off and the squelch tail plays. Its voice frames still are:
  // they left the speaker before the mute and were on their way (the receiving side's
  // jitter buffer holds up to some hundreds of milliseconds). The room's unmute or the
  // speaker's key-on message clears it.
  std::string muted_track;
  Backlog backlog;
};

// A cue asked for under the mixer lock, with the seed it was given there; its samples
// are synthesized after the lock is left (settle_cues).
struct CueRequest {
  Cue cue;
  std::uint64_t seed = 0;
};

class ReceiveMixer {
 public:
  ReceiveMixer();

  // Voice-active: keyed, or voice heard within the hang time of the render clock.
  bool voice_active(const RemoteSpeaker& speaker) const {
    return speaker.key_on || speaker.active_until > render_clock;
  }
  // The monitored list admits the room (an empty list admits every room).
  bool monitors(const std::string& room) const;

  RemoteSpeaker& speaker_entry(const std::string& room, const std::string& identity, std::string_view track_key);
  // Whether the samples counted as voice.
  bool push_speaker_audio(const std::string& room, const std::string& identity, std::string_view track_key,
                          std::span<const std::int16_t> samples, double timestamp_ms);
  // A key message; a key-on also queues the speaker's frames again after a mute.
  void set_remote_key(const std::string& room, const std::string& identity, bool on);
  void clear_speaker(const std::string& room, const std::string& identity, std::string_view track_key);
  // The room reported the speaker's track muted: the key goes off as a key-off message
  // would turn it (tail pending) and the track's quiet frames stop being queued. When
  // the track was delivering voice up to the mute, the tail waits for the rest of it.
  void mute_track(const std::string& room, const std::string& identity, std::string_view track_key);
  // The room reported the track unmuted: its frames are queued again. The key state
  // waits for a key-on message.
  void unmute_track(const std::string& room, const std::string& identity, std::string_view track_key);
  void remove_speaker(const std::string& room, const std::string& identity);
  void clear_connection_speakers(const std::string& room, std::string_view prefix);
  void remove_room(const std::string& room);
  // Synthesizes the cue at once and adds it into the cue ring: for a caller that does
  // not share the mixer (tests, tools). Shared callers use request_cue + settle_cues.
  void mix_cue(const Cue& cue);
  // Gives the cue the next seed and queues it in cue_requests, without synthesizing it.
  void request_cue(const Cue& cue);
  // Adds synthesized samples into the cue ring from its front.
  void add_cue(std::span<const float> samples);
  // Synthesizes every queued request in place, in request order.
  void settle_cues();
  ReceiveStatus receive_status() const;
  std::vector<ActiveSpeaker> active_speakers() const;

  // Receive parameters, written directly under the mixer lock.
  std::deque<float> cue_ring;
  std::vector<CueRequest> cue_requests;
  std::vector<std::string> monitored;
  std::uint64_t own_frequency = 146'520'000;
  float volume = 0.8f;
  float cue_volume = 0.7f;
  std::uint8_t squelch = 2;
  bool enabled = false;
  std::map<std::string, std::map<std::string, RemoteSpeaker>> rooms;
  std::uint64_t hiss_noise_state = 0x5EED;
  std::uint64_t seed_counter = 1;
  double render_clock = 0.0;
  // RBJ band-pass (constant 0 dB peak) 1500 Hz, Q 0.55.
  Biquad hiss_bandpass{0.15063839f, 0.0f, -0.15063839f, -1.6660827f, 0.6987232f};
  // RBJ low-pass 6000 Hz, Q 1.
  Biquad hiss_lowpass{0.10819419f, 0.21638837f, 0.10819419f, -1.0448155f, 0.47759226f};
  float hiss_envelope = 0.0f;
};

// What the panel sets of the receive side on every tick.
struct ReceiveParameters {
  bool enabled = false;
  std::uint64_t own_frequency = 146'520'000;
  std::uint8_t squelch = 2;
  float volume = 0.8f;
  float cue_volume = 0.7f;
};

// The receive mixer behind the one mutex that guards it, shared by the hub, the
// channel and receive tasks, the panel and the playback feeder. Every method holds
// the lock for its own work only, and none calls out while holding it.
class SharedMixer {
 public:
  void set_receive_parameters(const ReceiveParameters& parameters) MV_EXCLUDES(mutex_);
  void set_enabled(bool on) MV_EXCLUDES(mutex_);
  void set_monitored(std::vector<std::string> rooms) MV_EXCLUDES(mutex_);

  // Whether the samples counted as voice.
  bool push_speaker_audio(const std::string& room, const std::string& identity, std::string_view track_key,
                          std::span<const std::int16_t> samples, double timestamp_ms) MV_EXCLUDES(mutex_);
  // A key message: the speaker's key and, at key-on, the squelch-open cue.
  void set_remote_key(const std::string& room, const std::string& identity, bool on) MV_EXCLUDES(mutex_);
  // The room reported the speaker's track muted, or unmuted (ReceiveMixer::mute_track).
  void mute_track(const std::string& room, const std::string& identity, std::string_view track_key)
      MV_EXCLUDES(mutex_);
  void unmute_track(const std::string& room, const std::string& identity, std::string_view track_key)
      MV_EXCLUDES(mutex_);
  // The speaker's frequency and roger flag, as its attributes gave them.
  void set_speaker_station(const std::string& room, const std::string& identity,
                           std::optional<std::uint64_t> frequency, bool roger) MV_EXCLUDES(mutex_);
  void clear_speaker(const std::string& room, const std::string& identity, std::string_view track_key)
      MV_EXCLUDES(mutex_);
  void remove_speaker(const std::string& room, const std::string& identity) MV_EXCLUDES(mutex_);
  void clear_connection_speakers(const std::string& room, std::string_view prefix) MV_EXCLUDES(mutex_);
  void remove_room(const std::string& room) MV_EXCLUDES(mutex_);

  // Mixes a cue into the cue ring, synthesized with the lock left.
  void play_cue(const Cue& cue) MV_EXCLUDES(mutex_);
  // Takes the queued cue requests under the lock, synthesizes them with the lock
  // left, and adds them into the cue ring under the lock again. Call after any
  // operation that may have requested a cue.
  void settle_cues() MV_EXCLUDES(mutex_);

  ReceiveStatus receive_status() const MV_EXCLUDES(mutex_);
  std::vector<ActiveSpeaker> active_speakers() const MV_EXCLUDES(mutex_);

  // Runs fn(ReceiveMixer&) with the lock held and returns what it returns: the render
  // takes its block this way, and tests look inside.
  template <typename F>
  decltype(auto) with_lock(F&& fn) MV_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return std::forward<F>(fn)(mixer_);
  }

 private:
  mutable Mutex mutex_;
  ReceiveMixer mixer_ MV_GUARDED_BY(mutex_);
};

// Synthesizes the requests (no lock needed) and adds them to the mixer (lock held).
struct SynthesizedCues {
  std::vector<std::vector<float>> samples;
};
SynthesizedCues synthesize(std::span<const CueRequest> requests);
void add_cues(ReceiveMixer& mixer, const SynthesizedCues& cues);

}  // namespace mv::voice
