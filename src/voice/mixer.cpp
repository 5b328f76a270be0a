/*
 * Keeps a record for each remote speaker, by room and then identity: queued samples,
 * voice-activity timing, key and mute state, and station frequency. Cues are summed into one cue
 * ring. SharedMixer wraps a single ReceiveMixer behind its mutex. It queues cue requests under the
 * lock, swaps them out, synthesizes them with the lock left, and adds them to the ring under the
 * lock again. The receive status and the speaker list are worked out from these records against
 * the own frequency and the squelch.
 */
#include "voice/mixer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "voice/offset_model.h"

namespace mv::voice {
namespace {

// Voice activity thresholds (RMS of a piece, full scale 1) and the hang after the last loud piece.
constexpr float kVoiceStart = 0.02f;
// A quieter piece keeps voice going only within the hang. At 0.015 RMS, a piece 100 ms after a
// loud one counts as voice, while one 200 ms after it does not.
constexpr float kVoiceHold = 0.012f;
constexpr double kVoiceHangMs = 180.0;
// Added to the seed counter by every speaker look-up.
constexpr std::uint64_t kSpeakerSeedStep = 40503;
// The meter shows a keyed speaker at least this strong.
constexpr float kKeyedLevel = 0.35f;
// A speaker that is neither keyed nor voice-active stays listed while its level is above this.
constexpr float kListedLevel = 0.02f;

}  // namespace

ReceiveMixer::ReceiveMixer() = default;

bool ReceiveMixer::monitors(const std::string& room) const {
  // An empty monitored list means every room is monitored.
  return monitored.empty() || std::ranges::find(monitored, room) != monitored.end();
}

RemoteSpeaker& ReceiveMixer::speaker_entry(const std::string& room, const std::string& identity,
                                           std::string_view track_key) {
  // Every look-up advances the counter, including those for existing speakers, so a new speaker's
  // seed depends on all earlier look-ups. `| 1` keeps the seed odd and so never zero.
  seed_counter += kSpeakerSeedStep;
  auto& speakers = rooms[room];
  auto it = speakers.find(identity);
  if (it == speakers.end()) {
    RemoteSpeaker speaker;
    speaker.track_key = track_key;
    speaker.noise_state = seed_counter | 1;
    return speakers.emplace(identity, std::move(speaker)).first->second;
  }
  // An empty key leaves the stored key unchanged. The key, mute and station calls pass an empty
  // key to look up without rekeying.
  if (!track_key.empty() && it->second.track_key != track_key) it->second.track_key = track_key;
  return it->second;
}

bool ReceiveMixer::push_speaker_audio(const std::string& room, const std::string& identity, std::string_view track_key,
                                      std::span<const std::int16_t> samples, double timestamp_ms) {
  // render_clock only moves forward, to the newest timestamp seen.
  if (timestamp_ms > render_clock) render_clock = timestamp_ms;
  RemoteSpeaker& speaker = speaker_entry(room, identity, track_key);

  bool voice = false;
  // The samples are cut into kBlockFrames pieces, and the last one may be shorter. One voiced
  // piece is enough to mark the whole push as voice.
  for (std::size_t start = 0; start < samples.size(); start += kBlockFrames) {
    const float rms = rms_level(samples.subspan(start, std::min(kBlockFrames, samples.size() - start)));
    if (rms >= kVoiceStart || (rms >= kVoiceHold && timestamp_ms < speaker.active_until)) voice = true;
  }
  // Quiet audio on the muted track is dropped unqueued. Voice on that track is still queued.
  if (!voice && !speaker.muted_track.empty() && speaker.muted_track == track_key) return false;
  // For example, voice at 1000 ms keeps the speaker active until 1180 ms.
  if (voice) speaker.active_until = timestamp_ms + kVoiceHangMs;
  // tail_pending is set by a key-off that follows a key-on. Voice arriving after that records when
  // it came.
  if (voice && speaker.tail_pending) speaker.late_voice_at = timestamp_ms;

  speaker.samples.insert(speaker.samples.end(), samples.begin(), samples.end());
  // Only the newest kSpeakerFifoCap samples are kept, and the oldest are discarded.
  if (speaker.samples.size() > kSpeakerFifoCap) {
    speaker.samples.erase(
        speaker.samples.begin(),
        speaker.samples.begin() + static_cast<std::ptrdiff_t>(speaker.samples.size() - kSpeakerFifoCap));
  }
  return voice;
}

void ReceiveMixer::set_remote_key(const std::string& room, const std::string& identity, bool on) {
  const bool monitored_room = monitors(room);
  RemoteSpeaker& speaker = speaker_entry(room, identity, {});
  const bool previous = speaker.key_on;
  speaker.key_on = on;
  // A keyed station unmutes its track: its voice is queued from now on, whether the
  // room's unmute event comes later or not at all.
  if (on) speaker.muted_track.clear();
  // Only a key-off that ends a key-on marks a pending tail. Repeated key-offs change nothing.
  if (!on) {
    if (previous) speaker.tail_pending = true;
    return;
  }
  // A repeated key-on requests no second cue.
  if (previous) return;
  speaker.tail_pending = false;
  // The squelch-open cue needs four things: a known station frequency, a monitored room, an
  // enabled mixer, and an offset position.
  if (!speaker.frequency || !monitored_room || !enabled) return;
  const auto position = offset_position(own_frequency, *speaker.frequency);
  if (!position) return;
  const float signal = signal_at(*position);
  const float noise = noise_at(*position);
  // Squelch 0 opens for any signal. The cue is only requested here, and the SharedMixer caller
  // synthesizes it after leaving the lock.
  if (squelch == 0 || squelch_threshold(squelch) <= signal) request_cue(Cue{CueId::SquelchOpen, false, noise});
}

void ReceiveMixer::clear_speaker(const std::string& room, const std::string& identity, std::string_view track_key) {
  const auto room_it = rooms.find(room);
  if (room_it == rooms.end()) return;
  const auto it = room_it->second.find(identity);
  // The track key must match, so a clear meant for an older track leaves a newer track's samples
  // alone.
  if (it == room_it->second.end() || it->second.track_key != track_key) return;
  it->second.samples.clear();
  it->second.key_on = false;
}

void ReceiveMixer::mute_track(const std::string& room, const std::string& identity, std::string_view track_key) {
  RemoteSpeaker& speaker = speaker_entry(room, identity, {});
  speaker.muted_track = track_key;
  set_remote_key(room, identity, false);
  // The track was delivering voice up to the mute: the rest of it is on its way.
  const double last_voice = speaker.active_until - kVoiceHangMs;
  if (speaker.tail_pending && render_clock - last_voice < kLateVoiceQuietMs) speaker.late_voice_at = last_voice;
}

void ReceiveMixer::unmute_track(const std::string& room, const std::string& identity, std::string_view track_key) {
  const auto room_it = rooms.find(room);
  if (room_it == rooms.end()) return;
  const auto it = room_it->second.find(identity);
  // Unmutes only when this same track is the muted one.
  if (it != room_it->second.end() && it->second.muted_track == track_key) it->second.muted_track.clear();
}

void ReceiveMixer::remove_speaker(const std::string& room, const std::string& identity) {
  if (auto it = rooms.find(room); it != rooms.end()) it->second.erase(identity);
}

void ReceiveMixer::clear_connection_speakers(const std::string& room, std::string_view prefix) {
  const auto room_it = rooms.find(room);
  if (room_it == rooms.end()) return;
  for (auto& [identity, speaker] : room_it->second) {
    // Matching speakers lose their queued samples but keep their records, keys and stations.
    if (speaker.track_key.starts_with(prefix)) speaker.samples.clear();
  }
}

void ReceiveMixer::remove_room(const std::string& room) { rooms.erase(room); }

void ReceiveMixer::mix_cue(const Cue& cue) {
  // mix_cue synthesizes at once, while request_cue defers. Both take the counter value after
  // adding 1 as the cue's seed.
  seed_counter += 1;
  add_cue(synth_cue(cue, seed_counter));
}

void ReceiveMixer::request_cue(const Cue& cue) {
  seed_counter += 1;
  cue_requests.push_back(CueRequest{cue, seed_counter});
}

void ReceiveMixer::add_cue(std::span<const float> samples) {
  const std::size_t overlap = std::min(samples.size(), cue_ring.size());
  // The cue is summed over the part of the ring that already exists, and the rest is appended. A
  // 300-sample cue over a 100-sample ring sums 100 and appends 200.
  for (std::size_t i = 0; i < overlap; ++i) cue_ring[i] = cue_ring[i] + samples[i];
  cue_ring.insert(cue_ring.end(), samples.begin() + static_cast<std::ptrdiff_t>(overlap), samples.end());
}

void ReceiveMixer::settle_cues() {
  // The queue is emptied before synthesis, so each request is added only once.
  const std::vector<CueRequest> requests = std::exchange(cue_requests, {});
  for (const CueRequest& request : requests) add_cue(synth_cue(request.cue, request.seed));
}

SynthesizedCues synthesize(std::span<const CueRequest> requests) {
  SynthesizedCues cues;
  cues.samples.reserve(requests.size());
  for (const CueRequest& request : requests) cues.samples.push_back(synth_cue(request.cue, request.seed));
  return cues;
}

void add_cues(ReceiveMixer& mixer, const SynthesizedCues& cues) {
  for (const auto& samples : cues.samples) mixer.add_cue(samples);
}

void SharedMixer::set_receive_parameters(const ReceiveParameters& parameters) {
  MutexLock lock(mutex_);
  mixer_.enabled = parameters.enabled;
  mixer_.own_frequency = parameters.own_frequency;
  mixer_.squelch = parameters.squelch;
  mixer_.volume = parameters.volume;
  mixer_.cue_volume = parameters.cue_volume;
}

void SharedMixer::set_enabled(bool on) {
  MutexLock lock(mutex_);
  mixer_.enabled = on;
}

void SharedMixer::set_monitored(std::vector<std::string> rooms) {
  MutexLock lock(mutex_);
  mixer_.monitored = std::move(rooms);
}

bool SharedMixer::push_speaker_audio(const std::string& room, const std::string& identity, std::string_view track_key,
                                     std::span<const std::int16_t> samples, double timestamp_ms) {
  MutexLock lock(mutex_);
  return mixer_.push_speaker_audio(room, identity, track_key, samples, timestamp_ms);
}

void SharedMixer::set_remote_key(const std::string& room, const std::string& identity, bool on) {
  {
    MutexLock lock(mutex_);
    mixer_.set_remote_key(room, identity, on);
  }
  // Any squelch cue this key-on requested is synthesized with the lock left.
  settle_cues();
}

void SharedMixer::mute_track(const std::string& room, const std::string& identity, std::string_view track_key) {
  MutexLock lock(mutex_);
  mixer_.mute_track(room, identity, track_key);
}

void SharedMixer::unmute_track(const std::string& room, const std::string& identity, std::string_view track_key) {
  MutexLock lock(mutex_);
  mixer_.unmute_track(room, identity, track_key);
}

void SharedMixer::set_speaker_station(const std::string& room, const std::string& identity,
                                      std::optional<std::uint64_t> frequency, bool roger) {
  MutexLock lock(mutex_);
  // Creates the speaker record if the station's attributes arrive before its audio.
  RemoteSpeaker& speaker = mixer_.speaker_entry(room, identity, {});
  speaker.frequency = frequency;
  speaker.roger = roger;
}

void SharedMixer::clear_speaker(const std::string& room, const std::string& identity, std::string_view track_key) {
  MutexLock lock(mutex_);
  mixer_.clear_speaker(room, identity, track_key);
}

void SharedMixer::remove_speaker(const std::string& room, const std::string& identity) {
  MutexLock lock(mutex_);
  mixer_.remove_speaker(room, identity);
}

void SharedMixer::clear_connection_speakers(const std::string& room, std::string_view prefix) {
  MutexLock lock(mutex_);
  mixer_.clear_connection_speakers(room, prefix);
}

void SharedMixer::remove_room(const std::string& room) {
  MutexLock lock(mutex_);
  mixer_.remove_room(room);
}

void SharedMixer::play_cue(const Cue& cue) {
  {
    MutexLock lock(mutex_);
    mixer_.request_cue(cue);
  }
  // Synthesized with the lock left, so the render never waits for it.
  settle_cues();
}

void SharedMixer::settle_cues() {
  std::vector<CueRequest> requests;
  {
    MutexLock lock(mutex_);
    // With nothing queued, it returns without taking the lock a second time.
    if (mixer_.cue_requests.empty()) return;
    requests.swap(mixer_.cue_requests);
  }
  // Requests queued during this step stay in the mixer for the next settle_cues call.
  const SynthesizedCues cues = synthesize(requests);
  MutexLock lock(mutex_);
  // The ring may have changed between the two locks, and add_cue overlaps against whatever it
  // holds now.
  add_cues(mixer_, cues);
}

ReceiveStatus SharedMixer::receive_status() const {
  MutexLock lock(mutex_);
  return mixer_.receive_status();
}

std::vector<ActiveSpeaker> SharedMixer::active_speakers() const {
  MutexLock lock(mutex_);
  return mixer_.active_speakers();
}

ReceiveStatus ReceiveMixer::receive_status() const {
  // The hiss envelope is reported even when the mixer is disabled, with zero signal and busy
  // false.
  ReceiveStatus status{0.0f, hiss_envelope, false};
  if (!enabled) return status;
  const float threshold = squelch_threshold(squelch);
  for (const auto& [room, speakers] : rooms) {
    if (!monitors(room)) continue;
    for (const auto& [identity, speaker] : speakers) {
      if (!speaker.frequency || !voice_active(speaker)) continue;
      const auto position = offset_position(own_frequency, *speaker.frequency);
      if (!position) continue;
      const float signal = signal_at(*position);
      // busy and the strongest opening signal come only from voice-active speakers in monitored
      // rooms whose offset yields a position.
      if (opens_squelch(signal, threshold)) {
        status.busy = true;
        status.signal = std::max(status.signal, signal);
      }
    }
  }
  return status;
}

std::vector<ActiveSpeaker> ReceiveMixer::active_speakers() const {
  std::vector<ActiveSpeaker> list;
  for (const auto& [room, speakers] : rooms) {
    for (const auto& [identity, speaker] : speakers) {
      if (!speaker.frequency) continue;
      const bool active = voice_active(speaker);
      // Unlike the status, this list ignores monitoring and squelch, but it skips speakers without
      // a frequency.
      if (!speaker.key_on && !active && !(speaker.level > kListedLevel)) continue;
      // A keyed speaker shows at least 0.35, whatever its measured level.
      list.push_back(ActiveSpeaker{room, identity, *speaker.frequency,
                                   std::max(speaker.level, speaker.key_on ? kKeyedLevel : 0.0f),
                                   speaker.key_on || active, speaker.audible});
    }
  }
  // The stable sort keeps equal frequency and identity pairs from different rooms in map iteration
  // order.
  std::ranges::stable_sort(list, [](const ActiveSpeaker& a, const ActiveSpeaker& b) {
    if (a.frequency != b.frequency) return a.frequency < b.frequency;
    return a.identity < b.identity;
  });
  return list;
}

}  // namespace mv::voice
