/*
 * Tests ReceiveMixer, which keeps a speaker entry per room and participant holding a bounded
 * sample queue, key state, track key and frequency. From these it derives cues, voice activity,
 * receive status and the active-speaker list. A shared seed counter advances on each speaker
 * lookup and each cue, so noise and cue synthesis differ from call to call. Cue requests are only
 * synthesized into the cue ring when settle_cues runs. Timestamps passed with audio drive a render
 * clock, against which voice-activity hangs are measured.
 */
#include "voice/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "voice/cues.h"
#include "voice/offset_model.h"

namespace mv::voice {
namespace {

// Matches the mixer's default own_frequency; the speaker frequencies below are set as offsets from
// it.
constexpr std::uint64_t kOwn = 146'520'000;

std::vector<std::int16_t> constant(std::size_t n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }

TEST(Mixer, StartsWithTheCreationValues) {
  const ReceiveMixer mixer;
  EXPECT_TRUE(mixer.cue_ring.empty());
  EXPECT_TRUE(mixer.monitored.empty());
  EXPECT_EQ(mixer.own_frequency, kOwn);
  EXPECT_EQ(mixer.volume, 0.8f);
  EXPECT_EQ(mixer.cue_volume, 0.7f);
  EXPECT_EQ(mixer.squelch, 2);
  EXPECT_FALSE(mixer.enabled);
  EXPECT_EQ(mixer.hiss_noise_state, 0x5EEDu);
  EXPECT_EQ(mixer.seed_counter, 1u);
  EXPECT_EQ(mixer.render_clock, 0.0);
  EXPECT_EQ(mixer.hiss_envelope, 0.0f);
}

TEST(Mixer, SpeakerEntryAdvancesTheSeedOnEveryCall) {
  ReceiveMixer mixer;
  RemoteSpeaker& first = mixer.speaker_entry("ch", "ann", "1:TR_a");
  // Each lookup adds 40503 to the counter, and a new entry takes the new value with the low bit
  // set as its noise state.
  EXPECT_EQ(mixer.seed_counter, 1u + 40503u);
  EXPECT_EQ(first.noise_state, (1u + 40503u) | 1u);
  EXPECT_EQ(first.track_key, "1:TR_a");
  EXPECT_EQ(first.cutoff, 3600.0f);
  EXPECT_EQ(first.gain_envelope, 1.0f);
  EXPECT_EQ(first.lowpass1.b0, 0.044414792f);
  EXPECT_EQ(first.lowpass2.a2, 0.62999815f);

  // A lookup of an existing entry still advances the counter but leaves that entry's noise state
  // alone.
  mixer.speaker_entry("ch", "ann", "");
  EXPECT_EQ(mixer.seed_counter, 1u + 2 * 40503u);
  EXPECT_EQ(first.noise_state, (1u + 40503u) | 1u);
  EXPECT_EQ(first.track_key, "1:TR_a");  // an empty key keeps the stored one

  mixer.speaker_entry("ch", "ann", "2:TR_b");
  EXPECT_EQ(first.track_key, "2:TR_b");

  RemoteSpeaker& second = mixer.speaker_entry("other", "bob", "");
  // After four lookups so far, the counter is 1 + 4 × 40503.
  EXPECT_EQ(second.noise_state, (1u + 4 * 40503u) | 1u);
  EXPECT_TRUE(second.track_key.empty());

  mixer.seed_counter = std::numeric_limits<std::uint64_t>::max() - 3;
  mixer.speaker_entry("ch", "cat", "");
  // (2^64 − 4) + 40503 wraps to 40499.
  EXPECT_EQ(mixer.seed_counter, 40499u);  // wraps
}

TEST(Mixer, MixCueRaisesTheSeedByOneAndAddsFromTheFront) {
  ReceiveMixer mixer;
  mixer.mix_cue(Cue{CueId::DialTick});
  // Each cue adds 1 to the counter and is synthesized with the raised value, so the two ticks use
  // seeds 2 and 3 and differ.
  EXPECT_EQ(mixer.seed_counter, 2u);
  mixer.mix_cue(Cue{CueId::DialTick});
  EXPECT_EQ(mixer.seed_counter, 3u);
  const std::vector<float> a = synth_cue(Cue{CueId::DialTick}, 2);
  const std::vector<float> b = synth_cue(Cue{CueId::DialTick}, 3);
  ASSERT_EQ(mixer.cue_ring.size(), 230u);
  for (std::size_t i = 0; i < 230; ++i) ASSERT_EQ(mixer.cue_ring[i], a[i] + b[i]) << i;
  EXPECT_NE(a, b);

  // A longer cue overlaps the queued one and extends the ring.
  mixer.mix_cue(Cue{CueId::TransmitEnd});
  const std::vector<float> c = synth_cue(Cue{CueId::TransmitEnd}, 4);
  ASSERT_EQ(mixer.cue_ring.size(), 345u);
  EXPECT_EQ(mixer.cue_ring[0], (a[0] + b[0]) + c[0]);
  // Index 300 lies past the 230 tick samples, so only the new cue is there.
  EXPECT_EQ(mixer.cue_ring[300], c[300]);
}

TEST(Mixer, PushRaisesTheRenderClock) {
  ReceiveMixer mixer;
  mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 0), 120.5);
  EXPECT_EQ(mixer.render_clock, 120.5);
  mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 0), 100.0);
  // The clock only moves forward: an older timestamp leaves it at 120.5, and NaN is ignored.
  EXPECT_EQ(mixer.render_clock, 120.5);
  mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 0), std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(mixer.render_clock, 120.5);
}

TEST(Mixer, VoiceActivityPiecesShareOneTimestamp) {
  ReceiveMixer mixer;
  std::vector<std::int16_t> samples = constant(960, 0);
  std::fill(samples.begin() + 480, samples.end(), 2000);
  mixer.push_speaker_audio("ch", "ann", "1:a", samples, 1000.0);
  const RemoteSpeaker& ann = mixer.rooms["ch"]["ann"];
  // The loud second 480-sample piece starts a hang of 180 from the push's timestamp, 1000, which
  // both pieces share.
  EXPECT_EQ(ann.active_until, 1180.0);
  EXPECT_TRUE(mixer.voice_active(ann));
  mixer.render_clock = 1179.9;
  // Voice stays active while render_clock is below active_until, and it ends exactly at that
  // value.
  EXPECT_TRUE(mixer.voice_active(ann));
  mixer.render_clock = 1180.0;
  EXPECT_FALSE(mixer.voice_active(ann));
}

TEST(Mixer, VoiceActivityThresholds) {
  // 656 / 32768 is just above 0.02 and 655 just below; 492 (about 0.015) only holds a running hang.
  struct Case {
    std::int16_t value;
    double active_until_before;
    double expected;
  };
  const std::vector<Case> cases = {
      {656, 0.0, 680.0},   {-656, 0.0, 680.0},  {655, 0.0, 0.0},     {492, 0.0, 0.0},
      {492, 600.0, 680.0}, {492, 500.0, 500.0}, {394, 600.0, 680.0}, {393, 600.0, 600.0},
  };
  // A hang starts at an RMS of 0.02 or more. A lower level of about 0.012 or more only extends a
  // hang still running past timestamp 500: 600 is running and 500 is not.
  for (const auto& [value, before, expected] : cases) {
    ReceiveMixer mixer;
    mixer.speaker_entry("ch", "ann", "").active_until = before;
    mixer.push_speaker_audio("ch", "ann", "", constant(480, value), 500.0);
    EXPECT_EQ(mixer.rooms["ch"]["ann"].active_until, expected) << value << " " << before;
  }
}

TEST(Mixer, VoiceActivityAtExactlyTheThresholds) {
  // 77 samples of 652 then 403 of 656 sum to an RMS of exactly 0.02f; 151 of 385 then
  // 323 of 397 (a 474-sample piece) to exactly 0.012f.
  const auto two_levels = [](std::size_t n, std::size_t first, std::int16_t a, std::int16_t b) {
    std::vector<std::int16_t> samples(n, b);
    std::fill_n(samples.begin(), first, a);
    return samples;
  };
  const std::vector<std::int16_t> at_start = two_levels(480, 77, 652, 656);
  const std::vector<std::int16_t> at_hold = two_levels(474, 151, 385, 397);
  struct Case {
    const char* name;
    const std::vector<std::int16_t>& samples;
    float rms;
    double active_until_before;
    double expected;
  };
  const std::vector<Case> cases = {
      {"0.02 starts a hang", at_start, 0.02f, 0.0, 680.0},
      {"0.012 holds a running hang", at_hold, 0.012f, 600.0, 680.0},
      {"0.012 starts none", at_hold, 0.012f, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    float sum = -0.0f;
    for (const std::int16_t s : c.samples) sum = sum + (s / 32768.0f) * (s / 32768.0f);
    // The RMS is recomputed here in float to prove the samples land exactly on each threshold, so
    // the cases show that both comparisons include equality.
    ASSERT_EQ(std::sqrt(sum / static_cast<float>(c.samples.size())), c.rms) << c.name;
    ReceiveMixer mixer;
    mixer.speaker_entry("ch", "ann", "").active_until = c.active_until_before;
    mixer.push_speaker_audio("ch", "ann", "", c.samples, 500.0);
    EXPECT_EQ(mixer.rooms["ch"]["ann"].active_until, c.expected) << c.name;
  }
}

TEST(Mixer, ShortTrailingPieceIsMeasuredOnItsOwn) {
  ReceiveMixer mixer;
  std::vector<std::int16_t> samples = constant(490, 0);
  std::fill(samples.begin() + 480, samples.end(), 3000);
  mixer.push_speaker_audio("ch", "ann", "", samples, 10.0);
  // The 10 trailing samples of 3000 give an RMS near 0.09 on their own and start a hang at 10 +
  // 180. Averaged over all 490 samples the RMS would be about 0.013, under the 0.02 needed.
  EXPECT_EQ(mixer.rooms["ch"]["ann"].active_until, 190.0);
}

TEST(Mixer, FifoKeepsTheNewest200Ms) {
  ReceiveMixer mixer;
  std::vector<std::int16_t> samples(12000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 30000);
  mixer.push_speaker_audio("ch", "ann", "", samples, 0.0);
  const auto& fifo = mixer.rooms["ch"]["ann"].samples;
  // The queue holds at most 9600 samples: of the 12000 pushed, the oldest 2400 are dropped, so the
  // front is sample 2400.
  ASSERT_EQ(fifo.size(), 9600u);
  EXPECT_EQ(fifo.front(), 2400);
  EXPECT_EQ(fifo.back(), 11999);

  mixer.push_speaker_audio("ch", "ann", "", constant(100, -7), 0.0);
  ASSERT_EQ(fifo.size(), 9600u);
  // The 100 new samples push out the 100 oldest.
  EXPECT_EQ(fifo.front(), 2500);
  EXPECT_EQ(fifo.back(), -7);
}

struct KeyCase {
  const char* name;
  std::uint8_t squelch;
  std::optional<std::uint64_t> offset;
  bool monitored;
  bool enabled;
  bool plays;
};

TEST(Mixer, KeyOnOpensTheSquelchAudibly) {
  // Per the cases, a cue plays on the own frequency. Off it, a cue plays only within a window that
  // narrows as squelch rises: 25 kHz at squelch 0 and 1, 24 kHz at 2, and 3 kHz at 9. A cue also
  // needs a known frequency, a monitored room and an enabled mixer.
  const std::vector<KeyCase> cases = {
      {"own frequency", 2, 0, true, true, true},
      {"squelch 0 at 24 kHz", 0, 24'000, true, true, true},
      {"squelch 0 at 25 kHz", 0, 25'000, true, true, true},
      {"squelch 1 at 25 kHz", 1, 25'000, true, true, true},
      {"squelch 9 at 3 kHz", 9, 3'000, true, true, true},
      {"squelch 9 at 3001 Hz", 9, 3'001, true, true, false},
      {"squelch 9 at 24 kHz", 9, 24'000, true, true, false},
      {"squelch 2 at 24 kHz", 2, 24'000, true, true, true},
      {"squelch 3 at 24 kHz", 3, 24'000, true, true, false},
      {"beyond range", 0, 25'001, true, true, false},
      {"no frequency", 0, std::nullopt, true, true, false},
      {"unmonitored room", 0, 0, false, true, false},
      {"not listening", 0, 0, true, false, false},
  };
  for (const KeyCase& c : cases) {
    ReceiveMixer mixer;
    mixer.squelch = c.squelch;
    mixer.enabled = c.enabled;
    // A non-empty monitored set limits cues to the rooms in it.
    mixer.monitored = {c.monitored ? "ch" : "elsewhere"};
    if (c.offset) mixer.speaker_entry("ch", "ann", "").frequency = kOwn - *c.offset;
    const std::uint64_t seed_before = mixer.seed_counter;
    mixer.set_remote_key("ch", "ann", true);
    // Requested with its seed, synthesized once the caller settles (outside the lock).
    EXPECT_EQ(mixer.cue_requests.size(), c.plays ? 1u : 0u) << c.name;
    EXPECT_TRUE(mixer.cue_ring.empty()) << c.name;
    mixer.settle_cues();
    // The key state is stored whether or not the cue plays.
    EXPECT_TRUE(mixer.rooms["ch"]["ann"].key_on) << c.name;
    EXPECT_EQ(mixer.cue_ring.size(), c.plays ? 2400u : 0u) << c.name;
    // set_remote_key looks the speaker up once, adding 40503 even when no entry was created above,
    // plus 1 for a played cue.
    EXPECT_EQ(mixer.seed_counter, seed_before + 40503u + (c.plays ? 1u : 0u)) << c.name;
  }
}

TEST(Mixer, SquelchOpenCarriesTheStationsNoise) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 0;
  mixer.speaker_entry("ch", "ann", "").frequency = kOwn + 8000;
  mixer.set_remote_key("ch", "ann", true);
  mixer.settle_cues();
  const float noise = noise_at(*offset_position(kOwn, kOwn + 8000));
  // The noise level at an 8 kHz offset is 0.35, and it is carried into the squelch-open cue.
  EXPECT_FLOAT_EQ(noise, 0.35f);
  const std::vector<float> expected = synth_cue(Cue{CueId::SquelchOpen, false, noise}, mixer.seed_counter);
  ASSERT_EQ(mixer.cue_ring.size(), expected.size());
  // The cue's seed is the counter value after its request, which is the current value.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mixer.cue_ring.begin()));
}

TEST(Mixer, KeyMessagesDriveTheTail) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.speaker_entry("ch", "ann", "").frequency = kOwn;
  mixer.set_remote_key("ch", "ann", false);  // off while off: nothing
  RemoteSpeaker& ann = mixer.rooms["ch"]["ann"];
  EXPECT_FALSE(ann.tail_pending);

  mixer.set_remote_key("ch", "ann", true);
  mixer.settle_cues();
  ASSERT_EQ(mixer.cue_ring.size(), 2400u);
  mixer.set_remote_key("ch", "ann", false);
  // A key-off after a key-on clears the key and marks the tail as due.
  EXPECT_TRUE(ann.tail_pending);
  EXPECT_FALSE(ann.key_on);

  mixer.set_remote_key("ch", "ann", true);  // a new key-up cancels the due tail
  EXPECT_FALSE(ann.tail_pending);
  mixer.cue_ring.clear();
  mixer.cue_requests.clear();
  ann.tail_pending = true;
  // With the key already on, another key-on requests no cue and leaves a due tail as it was.
  mixer.set_remote_key("ch", "ann", true);  // repeated key-on changes nothing
  mixer.settle_cues();
  EXPECT_TRUE(mixer.cue_ring.empty());
  EXPECT_TRUE(ann.tail_pending);
}

// A muted track's stream keeps delivering silent frames; none of them is queued, so
// the voice buffered before the mute drains and the tail falls due.
TEST(Mixer, MutedTrackFramesAreNotQueued) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "1:a");
  ann.frequency = kOwn;
  mixer.set_remote_key("ch", "ann", true);
  mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 5000), 10.0);

  mixer.mute_track("ch", "ann", "1:a");
  // Muting a keyed speaker's current track drops the key and marks the tail as due.
  EXPECT_FALSE(ann.key_on);
  EXPECT_TRUE(ann.tail_pending);
  mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 0), 20.0);
  EXPECT_EQ(ann.samples.size(), 480u);
  EXPECT_EQ(mixer.render_clock, 20.0);  // the clock still follows arrivals

  // A newer track of the same participant is not muted.
  mixer.push_speaker_audio("ch", "ann", "1:b", constant(480, 0), 30.0);
  EXPECT_EQ(ann.samples.size(), 960u);

  // Unmuting a track other than the muted one changes nothing; unmuting it queues again.
  mixer.unmute_track("ch", "ann", "1:b");
  mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 0), 40.0);
  // 1:a is still muted, so its silent frame is not queued.
  EXPECT_EQ(ann.samples.size(), 960u);
  mixer.unmute_track("ch", "ann", "1:a");
  mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 0), 50.0);
  EXPECT_EQ(ann.samples.size(), 1440u);
  EXPECT_FALSE(ann.key_on);  // the key waits for a key-on message

  // Muting an unkeyed speaker sets no tail; unmuting an unknown speaker does nothing.
  mixer.mute_track("ch", "bob", "1:c");
  EXPECT_FALSE(mixer.rooms["ch"]["bob"].tail_pending);
  mixer.unmute_track("ch", "cat", "1:d");
  mixer.unmute_track("other", "cat", "1:d");
  EXPECT_FALSE(mixer.rooms["ch"].contains("cat"));
}

// The voice that left a speaker before its mute is still on its way when the room
// reports the mute: it is queued; the silence after it is not, so the queue drains.
TEST(Mixer, AMutedTracksVoiceStillOnItsWayIsQueued) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "1:a");
  ann.frequency = kOwn;
  mixer.set_remote_key("ch", "ann", true);
  mixer.mute_track("ch", "ann", "1:a");
  // push_speaker_audio reports whether the frame was queued: loud frames of a muted track are, and
  // silent ones are not.
  EXPECT_TRUE(mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 5000), 10.0));
  EXPECT_FALSE(mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 0), 20.0));
  EXPECT_TRUE(mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 5000), 30.0));
  EXPECT_EQ(ann.samples.size(), 960u);
  EXPECT_EQ(ann.samples.back(), 5000);
  EXPECT_TRUE(ann.tail_pending);
}

// A keyed station unmutes its track, so its key-on message queues the track's frames
// again, its quiet ones too, even when the room's unmute event is late or never comes;
// someone else's key-on, or a key-off, does not.
TEST(Mixer, KeyOnQueuesAMutedTracksFramesAgain) {
  struct Case {
    const char* what;
    const char* keyed;
    bool on;
    std::size_t queued;
  };
  for (const Case& c : {Case{"the speaker's key-on", "ann", true, 480}, Case{"another speaker's key-on", "bob", true, 0},
                        Case{"the speaker's key-off", "ann", false, 0}}) {
    ReceiveMixer mixer;
    mixer.enabled = true;
    mixer.speaker_entry("ch", "ann", "1:a").frequency = kOwn;
    mixer.mute_track("ch", "ann", "1:a");
    // Only a key-on from the track's own speaker lifts the mute; the frame of 100 is quiet, so it
    // is queued only then.
    mixer.set_remote_key("ch", c.keyed, c.on);
    mixer.push_speaker_audio("ch", "ann", "1:a", constant(480, 100), 10.0);
    EXPECT_EQ(mixer.rooms["ch"]["ann"].samples.size(), c.queued) << c.what;
  }
}

TEST(Mixer, ClearSpeakerOnlyForItsCurrentTrack) {
  ReceiveMixer mixer;
  mixer.push_speaker_audio("ch", "ann", "1:old", constant(480, 5), 0.0);
  mixer.push_speaker_audio("ch", "ann", "2:new", constant(480, 5), 0.0);
  RemoteSpeaker& ann = mixer.rooms["ch"]["ann"];
  ann.key_on = true;
  // The current track is 2:new, so clearing by the old key changes nothing.
  mixer.clear_speaker("ch", "ann", "1:old");
  EXPECT_EQ(ann.samples.size(), 960u);
  EXPECT_TRUE(ann.key_on);
  // A speaker or room that doesn't exist leaves the entry untouched.
  mixer.clear_speaker("ch", "bob", "2:new");
  mixer.clear_speaker("nowhere", "ann", "2:new");
  EXPECT_EQ(ann.samples.size(), 960u);
  mixer.clear_speaker("ch", "ann", "2:new");
  EXPECT_TRUE(ann.samples.empty());
  EXPECT_FALSE(ann.key_on);
  EXPECT_FALSE(ann.tail_pending);  // no tail for an ended track
}

TEST(Mixer, ClearConnectionSpeakersByPrefix) {
  ReceiveMixer mixer;
  mixer.push_speaker_audio("ch", "ann", "3:TR_a", constant(100, 1), 0.0);
  mixer.push_speaker_audio("ch", "bob", "31:TR_b", constant(100, 1), 0.0);
  mixer.push_speaker_audio("ch", "cat", "4:TR_c", constant(100, 1), 0.0);
  mixer.push_speaker_audio("other", "dan", "3:TR_d", constant(100, 1), 0.0);
  mixer.rooms["ch"]["ann"].key_on = true;
  // Matches track keys starting with "3:", so "31:TR_b" is kept, and only in the named room; the
  // samples go but the key state stays.
  mixer.clear_connection_speakers("ch", "3:");
  EXPECT_TRUE(mixer.rooms["ch"]["ann"].samples.empty());
  EXPECT_TRUE(mixer.rooms["ch"]["ann"].key_on);
  EXPECT_EQ(mixer.rooms["ch"]["bob"].samples.size(), 100u);
  EXPECT_EQ(mixer.rooms["ch"]["cat"].samples.size(), 100u);
  EXPECT_EQ(mixer.rooms["other"]["dan"].samples.size(), 100u);
  mixer.clear_connection_speakers("missing", "3:");
  // Clearing a missing room does not create it.
  EXPECT_FALSE(mixer.rooms.contains("missing"));
}

TEST(Mixer, RemoveSpeakerAndRoom) {
  ReceiveMixer mixer;
  mixer.speaker_entry("ch", "ann", "");
  mixer.speaker_entry("ch", "bob", "");
  mixer.speaker_entry("other", "cat", "");
  mixer.remove_speaker("ch", "ann");
  // Removing a speaker from an unknown room does nothing.
  mixer.remove_speaker("nowhere", "ann");
  EXPECT_FALSE(mixer.rooms["ch"].contains("ann"));
  EXPECT_TRUE(mixer.rooms["ch"].contains("bob"));
  mixer.remove_room("ch");
  EXPECT_FALSE(mixer.rooms.contains("ch"));
  EXPECT_TRUE(mixer.rooms.contains("other"));
}

TEST(Mixer, ReceiveStatus) {
  ReceiveMixer mixer;
  mixer.hiss_envelope = 0.25f;
  mixer.squelch = 9;
  RemoteSpeaker& near = mixer.speaker_entry("ch", "near", "");
  near.frequency = kOwn + 1000;
  near.key_on = true;
  RemoteSpeaker& far = mixer.speaker_entry("ch", "far", "");
  far.frequency = kOwn + 10'000;
  far.key_on = true;

  // While disabled, the status reports no signal and not busy, but the hiss envelope is still
  // passed through.
  ReceiveStatus status = mixer.receive_status();
  EXPECT_EQ(status.signal, 0.0f);
  EXPECT_FALSE(status.busy);
  EXPECT_EQ(status.hiss, 0.25f);

  mixer.enabled = true;
  status = mixer.receive_status();
  EXPECT_TRUE(status.busy);
  // At squelch 9 only the 1 kHz speaker passes and gives a strong signal; the 10 kHz one stays
  // shut.
  EXPECT_GT(status.signal, 0.85f);
  EXPECT_LT(status.signal, 1.0f);

  near.key_on = false;  // the far one stays below squelch 9
  status = mixer.receive_status();
  EXPECT_FALSE(status.busy);
  EXPECT_EQ(status.signal, 0.0f);

  mixer.squelch = 2;
  status = mixer.receive_status();
  EXPECT_TRUE(status.busy);
  // At squelch 2 the 10 kHz speaker passes, with a weaker signal.
  EXPECT_LT(status.signal, 0.55f);

  mixer.monitored = {"elsewhere"};
  // An empty monitored set counts every room; a non-empty one counts only the rooms in it.
  EXPECT_FALSE(mixer.receive_status().busy);
  mixer.monitored = {"elsewhere", "ch"};
  EXPECT_TRUE(mixer.receive_status().busy);

  far.key_on = false;
  far.active_until = 50.0;
  mixer.render_clock = 40.0;
  // Without a key, a speaker still counts as busy while render_clock is below its active_until.
  EXPECT_TRUE(mixer.receive_status().busy);
  mixer.render_clock = 50.0;
  EXPECT_FALSE(mixer.receive_status().busy);
}

TEST(Mixer, ActiveSpeakersListAndOrder) {
  ReceiveMixer mixer;  // not enabled and monitoring another room: the list ignores both
  mixer.monitored = {"elsewhere"};
  auto add = [&](const std::string& room, const std::string& identity,
                 std::optional<std::uint64_t> frequency) -> RemoteSpeaker& {
    RemoteSpeaker& s = mixer.speaker_entry(room, identity, "");
    s.frequency = frequency;
    return s;
  };
  add("a", "beta", kOwn).key_on = true;
  add("b", "alphabet", kOwn).level = 0.5f;
  add("c", "alpha", kOwn).active_until = 100.0;
  add("a", "low", kOwn - 5).level = 0.03f;
  add("a", "quiet", kOwn - 7).level = 0.02f;  // not above 0.02
  add("a", "anonymous", std::nullopt).key_on = true;
  RemoteSpeaker& heard = add("d", "alpha", kOwn + 1);
  heard.level = 0.9f;
  heard.audible = true;

  // Listed are speakers with a frequency that are keyed, above level 0.02, or in a voice hang;
  // quiet (exactly 0.02) and anonymous (no frequency) are left out. The order is by frequency,
  // then identity: low at kOwn − 5 comes first, then alpha, alphabet and beta at kOwn, then the
  // kOwn + 1 entry.
  const std::vector<ActiveSpeaker> list = mixer.active_speakers();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].identity, "low");
  EXPECT_FALSE(list[0].speaking);
  EXPECT_EQ(list[0].level, 0.03f);
  EXPECT_EQ(list[1].identity, "alpha");
  EXPECT_EQ(list[1].channel, "c");
  EXPECT_TRUE(list[1].speaking);
  // The hang makes this alpha speaking although its level is 0.
  EXPECT_EQ(list[1].level, 0.0f);
  EXPECT_EQ(list[2].identity, "alphabet");
  EXPECT_FALSE(list[2].speaking);
  EXPECT_EQ(list[3].identity, "beta");
  EXPECT_EQ(list[3].level, 0.35f);
  EXPECT_TRUE(list[3].speaking);
  EXPECT_EQ(list[3].frequency, kOwn);
  EXPECT_EQ(list[4].channel, "d");
  EXPECT_EQ(list[4].level, 0.9f);
  EXPECT_TRUE(list[4].audible);
}

TEST(Mixer, ActiveSpeakersEqualKeysKeepMapOrder) {
  ReceiveMixer mixer;
  for (const char* room : {"z", "m", "a"}) {
    RemoteSpeaker& s = mixer.speaker_entry(room, "same", "");
    s.frequency = kOwn;
    s.key_on = true;
  }
  // Equal frequency and identity leave the rooms in map order, a before m before z, rather than in
  // insertion order.
  const std::vector<ActiveSpeaker> list = mixer.active_speakers();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].channel, "a");
  EXPECT_EQ(list[1].channel, "m");
  EXPECT_EQ(list[2].channel, "z");
}

}  // namespace
}  // namespace mv::voice
