/*
 * Tests of the receive mixer's block render. Each test builds a ReceiveMixer (or a SharedMixer
 * around one), feeds it speaker audio, keys, tuning and cues through its own methods, and renders
 * one block at a time with render_mix or render_block. It then checks the interleaved stereo
 * output, the speaker FIFOs, meters and envelopes, the cue ring and the far-end mono queue.
 * Expected values come from reference filters and cue syntheses rebuilt in the test, or from
 * hand-worked numbers. A fixed 400-block script is hashed so that any change in the mixing
 * arithmetic shows.
 */
#include "voice/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "voice/cues.h"
#include "voice/offset_model.h"

namespace mv::voice {
namespace {

// Speakers tuned to exactly this value count as on the mixer's own frequency in these tests;
// offsets added to it pick range, noise and dropout behaviour.
constexpr std::uint64_t kOwn = 146'520'000;
using Block = std::array<std::int16_t, kRenderBlockSamples>;

// Renders one block into a zero-filled buffer and returns it by value; left and right samples sit
// at even and odd indices.
Block render(ReceiveMixer& mixer) {
  Block out{};
  render_mix(mixer, out);
  return out;
}

// Builds a deterministic sawtooth in -10000..9999. For example, step 97 at i = 3 gives 291 - 10000
// = -9709, which keeps test signals well inside int16 and never constant.
std::vector<std::int16_t> ramp(std::size_t n, int step) {
  std::vector<std::int16_t> samples(n);
  for (std::size_t i = 0; i < n; ++i)
    samples[i] = static_cast<std::int16_t>((static_cast<int>(i) * step) % 20000 - 10000);
  return samples;
}

// Reference float-to-PCM conversion used to predict the mixer's output: scale by 32768, round half
// away from zero, clamp to the int16 range, so 0.5 gives 16384 and 1.0 clamps to 32767.
std::int16_t pcm(float v) {
  return static_cast<std::int16_t>(std::clamp(std::round(v * 32768.0f), -32768.0f, 32767.0f));
}

// A default RemoteSpeaker's first lowpass section must be exactly the 3600 Hz design, and
// redesigning a section must change only its coefficients, not its running state.
TEST(Render, LowpassDesignMatchesTheCreationSections) {
  Biquad section;
  design_speaker_lowpass(section, 3600.0f);
  const RemoteSpeaker fresh;
  EXPECT_EQ(section.b0, fresh.lowpass1.b0);
  EXPECT_EQ(section.b1, fresh.lowpass1.b1);
  EXPECT_EQ(section.b2, fresh.lowpass1.b2);
  EXPECT_EQ(section.a1, fresh.lowpass1.a1);
  EXPECT_EQ(section.a2, fresh.lowpass1.a2);
  // The state stays through a redesign.
  section.x1 = 0.5f;
  section.y2 = -0.25f;
  design_speaker_lowpass(section, 1800.0f);
  EXPECT_EQ(section.x1, 0.5f);
  EXPECT_EQ(section.y2, -0.25f);
  EXPECT_NE(section.b0, fresh.lowpass1.b0);
}

TEST(Render, HissFiltersAreTheCookbookDesigns) {
  const ReceiveMixer mixer;
  const double w_bp = 2.0 * 3.141592653589793 * 1500.0 / 48000.0;
  const double alpha_bp = std::sin(w_bp) / (2.0 * 0.55);
  EXPECT_NEAR(mixer.hiss_bandpass.b0, alpha_bp / (1 + alpha_bp), 1e-7);
  EXPECT_NEAR(mixer.hiss_bandpass.a1, -2 * std::cos(w_bp) / (1 + alpha_bp), 1e-7);
  Biquad lp;
  design_speaker_lowpass(lp, 6000.0f);
  EXPECT_NEAR(mixer.hiss_lowpass.b0, lp.b0, 1e-7);
  EXPECT_NEAR(mixer.hiss_lowpass.a1, lp.a1, 1e-7);
  EXPECT_NEAR(mixer.hiss_lowpass.a2, lp.a2, 1e-7);
}

// On its own frequency a speaker's voice is only filtered: the expected block runs copies of its
// two sections, taken before the first render, over the same samples in the same order.
TEST(Render, OwnFrequencyVoicePassesTheTwoSectionsOnly) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 1;
  mixer.volume = 1.0f;
  const std::vector<std::int16_t> voice = ramp(960, 97);
  mixer.push_speaker_audio("ch", "ann", "1:a", voice, 0.0);
  mixer.rooms["ch"]["ann"].frequency = kOwn;

  Biquad s1 = mixer.rooms["ch"]["ann"].lowpass1;
  Biquad s2 = mixer.rooms["ch"]["ann"].lowpass2;
  // Two blocks of 480 frames use up all 960 pushed samples, so the second block checks that the
  // filter state carries over between renders.
  for (int block = 0; block < 2; ++block) {
    const Block out = render(mixer);
    for (std::size_t j = 0; j < 480; ++j) {
      // 0x1p-15f is 1/32768, the inverse of the scale pcm applies, so a sample that passes
      // unfiltered converts back to itself.
      const float x = static_cast<float>(voice[block * 480 + j]) * 0x1p-15f;
      const std::int16_t want = pcm(s2.process(s1.process(x)));
      ASSERT_EQ(out[2 * j], want) << block << " " << j;
    }
  }
  // Afterwards the gain stays at unity with no dropout, and the clock has advanced 10 per render.
  // Squelch 1 keeps the hiss at zero, and the speaker is marked audible.
  EXPECT_EQ(mixer.rooms["ch"]["ann"].gain_envelope, 1.0f);
  EXPECT_EQ(mixer.rooms["ch"]["ann"].dropout_remaining, 0u);
  EXPECT_EQ(mixer.render_clock, 20.0);
  EXPECT_EQ(mixer.hiss_envelope, 0.0f);
  EXPECT_TRUE(mixer.rooms["ch"]["ann"].audible);
}

// Every way a speaker can go unheard still drains its FIFO by one block (1000 to 520), cancels its
// pending tail, clears audible and queues no cue. Its level meter keeps moving all the same.
TEST(Render, SpeakerBelowSquelchIsDrainedButSilent) {
  struct Case {
    const char* name;
    std::uint8_t squelch;
    std::optional<std::uint64_t> offset;
    bool enabled;
    bool monitored;
  };
  // 25,001 is just past the offset at which a speaker is out of range, even with squelch fully
  // open. A monitored set that lacks "ch" leaves the room unmonitored.
  for (const Case& c : {Case{"below squelch", 9, 5000, true, true}, Case{"out of range", 0, 25'001, true, true},
                        Case{"radio off", 1, 0, false, true}, Case{"unmonitored", 1, 0, true, false},
                        Case{"no frequency", 1, std::nullopt, true, true}}) {
    ReceiveMixer mixer;
    mixer.enabled = c.enabled;
    mixer.squelch = c.squelch;
    if (!c.monitored) mixer.monitored = {"elsewhere"};
    mixer.push_speaker_audio("ch", "ann", "", std::vector<std::int16_t>(1000, 9000), 0.0);
    RemoteSpeaker& ann = mixer.rooms["ch"]["ann"];
    if (c.offset) ann.frequency = kOwn + *c.offset;
    ann.tail_pending = true;
    ann.audible = true;
    const Block out = render(mixer);
    EXPECT_EQ(ann.samples.size(), 520u) << c.name;
    EXPECT_FALSE(ann.tail_pending) << c.name;
    EXPECT_FALSE(ann.audible) << c.name;
    EXPECT_GT(ann.level, 0.0f) << c.name;  // the meter still follows it
    EXPECT_TRUE(mixer.cue_ring.empty()) << c.name;
    // Only squelch above zero or a disabled radio promise a silent block; with squelch 0 the
    // open-squelch hiss may sound.
    if (c.squelch != 0 || !c.enabled) {
      for (const std::int16_t s : out) ASSERT_EQ(s, 0) << c.name;
    }
  }
}

// A half-scale block drives the meter: it rises by at most 0.5 per block and falls by at most
// 0.08.
TEST(Render, LevelRisesFastAndFallsSlowly) {
  ReceiveMixer mixer;
  mixer.push_speaker_audio("ch", "ann", "", std::vector<std::int16_t>(480, 16384), 0.0);
  RemoteSpeaker& ann = mixer.rooms["ch"]["ann"];
  render(mixer);
  EXPECT_EQ(ann.level, 0.5f);  // m = 4 * 0.5 = 2, rise capped at 0.5
  render(mixer);
  EXPECT_FLOAT_EQ(ann.level, 0.42f);  // empty FIFO: m = 0, fall capped at 0.08
  mixer.push_speaker_audio("ch", "ann", "", std::vector<std::int16_t>(480, 16384), 0.0);
  render(mixer);
  // Rises from 0.42 by the capped 0.5 to 0.92.
  EXPECT_FLOAT_EQ(ann.level, 0.92f);
  mixer.push_speaker_audio("ch", "ann", "", std::vector<std::int16_t>(480, 16384), 0.0);
  render(mixer);
  // 0.92 + 0.5 would pass full scale; the level is capped at 1.0.
  EXPECT_EQ(ann.level, 1.0f);
}

// The key-off tail waits while at least a block of voice is still buffered. It is queued by the
// render that leaves less than that, with the roger beep.
TEST(Render, TailPlaysOnceTheVoiceHasDrained) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 1;
  RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "1:a");
  ann.frequency = kOwn;
  ann.roger = true;
  ann.key_on = true;  // keyed before this test begins: no squelch-open cue
  mixer.push_speaker_audio("ch", "ann", "1:a", std::vector<std::int16_t>(1000, 1000), 0.0);
  mixer.set_remote_key("ch", "ann", false);
  ASSERT_TRUE(ann.tail_pending);

  // 1000 samples minus one block of 480 leaves 520, still a full block, so nothing is queued yet.
  render(mixer);
  EXPECT_EQ(ann.samples.size(), 520u);
  EXPECT_TRUE(ann.tail_pending);
  EXPECT_TRUE(mixer.cue_ring.empty());

  // The seed counter is read before the render that queues the cues; the beep then takes seed + 1
  // and the tail seed + 2, in that order.
  const std::uint64_t seed = mixer.seed_counter;
  render(mixer);
  EXPECT_EQ(ann.samples.size(), 40u);
  EXPECT_FALSE(ann.tail_pending);
  // Roger beep and squelch tail start together, in this block.
  const std::vector<float> beep = synth_cue(Cue{CueId::RogerBeep}, seed + 1);
  const std::vector<float> tail = synth_cue(Cue{CueId::SquelchTail, false, 0.0f}, seed + 2);
  // The ring is as long as the longer cue (9600) minus the 480 frames already played. Index 6520
  // is past the beep, so it holds the tail's sample alone.
  ASSERT_EQ(mixer.cue_ring.size(), 9600u - 480u);
  EXPECT_EQ(mixer.cue_ring[0], beep[480] + tail[480]);
  EXPECT_EQ(mixer.cue_ring[7000 - 480], tail[7000]);

  render(mixer);
  EXPECT_TRUE(ann.samples.empty());
  EXPECT_EQ(mixer.cue_ring.size(), 9600u - 960u);
}

// The tail is due after the render that leaves fewer than a block. 959 leaves 479 after one
// render; 960 leaves 480 and needs a second; 1440 needs three.
TEST(Render, TailIsDueOnceFewerThanABlockRemains) {
  struct Case {
    std::size_t buffered;
    int tail_block;  // the render after which the tail is queued
  };
  for (const Case& c : {Case{0, 1}, Case{479, 1}, Case{480, 1}, Case{959, 1}, Case{960, 2}, Case{1440, 3}}) {
    ReceiveMixer mixer;
    mixer.enabled = true;
    mixer.squelch = 1;
    RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "");
    ann.frequency = kOwn;
    ann.key_on = true;
    ann.samples.assign(c.buffered, 100);
    mixer.set_remote_key("ch", "ann", false);
    int block = 0;
    // Capped at 5 renders so that a tail that never comes fails the count rather than looping
    // forever.
    while (ann.tail_pending && block < 5) {
      render(mixer);
      ++block;
    }
    EXPECT_EQ(block, c.tail_block) << c.buffered;
    EXPECT_EQ(mixer.cue_ring.size(), 9600u - 480u) << c.buffered;  // the tail starts in the block that queues it
    EXPECT_LT(ann.samples.size(), kBlockFrames) << c.buffered;
  }
}

// What the real stack delivers: frames keep coming every 10 ms after the mute, silent.
TEST(Render, TailPlaysWhileAMutedTrackKeepsDelivering) {
  // Voice arrives every 10 ms up to the mute, then silent frames keep arriving at the same
  // spacing, as from a muted track whose stream is still read.
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 1;
  RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "1:a");
  ann.frequency = kOwn;
  ann.roger = true;
  ann.key_on = true;
  // The fifth voice block is pushed but not rendered, so the FIFO still holds voice when the mute
  // comes.
  for (int block = 0; block < 5; ++block) {
    mixer.push_speaker_audio("ch", "ann", "1:a", std::vector<std::int16_t>(480, 3000), block * 10.0);
    if (block < 4) render(mixer);
  }
  mixer.mute_track("ch", "ann", "1:a");
  int blocks = 0;
  while (ann.tail_pending && blocks < 20) {
    // Timestamps continue 10 ms apart (50, 60, ...), the arrival times that the quiet-gap rule
    // measures.
    mixer.push_speaker_audio("ch", "ann", "1:a", std::vector<std::int16_t>(480, 0), (5 + blocks) * 10.0);
    render(mixer);
    ++blocks;
  }
  // The voice came right up to the mute: the tail waits for 40 ms of quiet frames.
  EXPECT_EQ(blocks, 4);
  EXPECT_FALSE(mixer.cue_ring.empty());
}

// Voice still on its way at the key-off (the listener's jitter buffer held it when the
// mute came) arrives after it: the tail waits until no voice has arrived for 40 ms, so
// it neither covers the last words nor plays before them. Voice that had ended before
// the mute does not hold it up.
TEST(Render, TailWaitsForVoiceStillOnItsWay) {
  // After the mute, blocks arrive every 10 ms. 5 quiet blocks before the mute already make 50 ms
  // of quiet, so the first render queues the tail. Voice up to the mute needs 4 quiet renders. 6
  // late voice blocks delay it to 6 + 4 = 10.
  struct Case {
    const char* what;
    int quiet_before;  // quiet blocks between the voice and the mute
    int late_blocks;   // voice blocks arriving after the mute
    int tail_block;    // the render after the mute that queues the tail
  };
  for (const Case& c : {Case{"voice ended before the mute", 5, 0, 1}, Case{"voice up to the mute", 0, 0, 4},
                        Case{"voice after the mute", 0, 6, 10}}) {
    ReceiveMixer mixer;
    mixer.enabled = true;
    mixer.squelch = 1;
    RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "1:a");
    ann.frequency = kOwn;
    ann.key_on = true;
    double ts = 0.0;
    // Each arrival is one block of 480 frames, loud or silent, stamped 10 ms after the one before.
    const auto arrive = [&](bool voice) {
      mixer.push_speaker_audio("ch", "ann", "1:a", std::vector<std::int16_t>(480, voice ? 3000 : 0), ts);
      ts += 10.0;
    };
    arrive(true);
    render(mixer);
    for (int n = 0; n < c.quiet_before; ++n) {
      arrive(false);
      render(mixer);
    }
    mixer.mute_track("ch", "ann", "1:a");
    int block = 0;
    std::size_t voice_played = 0;
    while (ann.tail_pending && block < 20) {
      arrive(block < c.late_blocks);
      // Sums what each render can take from the FIFO. The expected total, 480 per late voice
      // block, means every late word played before the tail, and the quiet frames after the mute
      // added nothing.
      voice_played += std::min<std::size_t>(ann.samples.size(), kBlockFrames);
      render(mixer);
      ++block;
    }
    EXPECT_EQ(block, c.tail_block) << c.what;
    EXPECT_EQ(voice_played, 480u * c.late_blocks) << c.what;
  }
}

// A queue that stays above the target for a whole window is cut down to it; one that
// runs low at least once keeps its cushion.
TEST(Render, BacklogIsBoundedOnlyWhenItNeverRanLow) {
  // Samples are pushed for three backlog windows. The lowest FIFO level seen before each render of
  // the third window shows whether trimming happened.
  struct Case {
    std::size_t initial;
    bool bursty;  // 960 samples every second block instead of 480 every block
    std::size_t low_after;
  };
  // Starting near the cap with steady input, the queue is cut to the target. Starting at the
  // target, it stays there. Bursty input alternates 960 and 480 before its renders, so its minimum
  // is 480 and it is left alone.
  for (const Case& c : {Case{kSpeakerFifoCap - 480, false, kSpeakerBacklogTarget},
                        Case{kSpeakerBacklogTarget, false, kSpeakerBacklogTarget}, Case{0, true, 480}}) {
    ReceiveMixer mixer;
    mixer.enabled = true;
    mixer.squelch = 1;
    RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "1:a");
    ann.frequency = kOwn;
    ann.samples.assign(c.initial, 100);
    // Starts at the cap, so any measured level lowers it.
    std::size_t low = kSpeakerFifoCap;
    for (std::uint32_t block = 0; block < 3 * kBacklogWindowBlocks; ++block) {
      if (!c.bursty) mixer.push_speaker_audio("ch", "ann", "1:a", std::vector<std::int16_t>(480, 100), 0.0);
      if (c.bursty && block % 2 == 0)
        mixer.push_speaker_audio("ch", "ann", "1:a", std::vector<std::int16_t>(960, 100), 0.0);
      // The level that the last window's renders started from.
      if (block >= 2 * kBacklogWindowBlocks) low = std::min(low, ann.samples.size());
      render(mixer);
    }
    EXPECT_EQ(low, c.low_after) << c.initial;
  }
}

// A speaker 20 kHz off behind squelch 9 is not heard, so its key-off tail is dropped on the next
// render and no cue is queued.
TEST(Render, UnheardSpeakerLosesItsTail) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 9;
  RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "");
  ann.frequency = kOwn + 20'000;
  ann.key_on = true;
  mixer.set_remote_key("ch", "ann", false);
  render(mixer);
  EXPECT_FALSE(ann.tail_pending);
  EXPECT_TRUE(mixer.cue_ring.empty());
}

// With squelch open and no speaker, one block brings the hiss envelope to 0.35 (within 0.1%),
// sounds in the output and is reported by receive_status. Squelch 1 keeps both envelope and block
// at zero.
TEST(Render, OpenSquelchHissesAndClosedIsSilent) {
  ReceiveMixer open;
  open.enabled = true;
  open.squelch = 0;
  const Block hiss = render(open);
  EXPECT_NEAR(open.hiss_envelope, 0.35f, 0.35f * 0.001f);
  EXPECT_TRUE(std::ranges::any_of(hiss, [](std::int16_t s) { return s != 0; }));
  EXPECT_EQ(open.receive_status().hiss, open.hiss_envelope);

  ReceiveMixer closed;
  closed.enabled = true;
  closed.squelch = 1;
  const Block silent = render(closed);
  EXPECT_EQ(closed.hiss_envelope, 0.0f);
  EXPECT_TRUE(std::ranges::all_of(silent, [](std::int16_t s) { return s == 0; }));
}

TEST(Render, HeardVoiceSetsTheHissToItsNoise) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 0;
  RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "");
  ann.frequency = kOwn + 8000;  // noise 0.35
  ann.key_on = true;
  // Five blocks let the envelope settle on the 8 kHz speaker's noise level.
  for (int i = 0; i < 5; ++i) render(mixer);
  EXPECT_NEAR(mixer.hiss_envelope, 0.35f, 1e-3f);
  ann.frequency = kOwn + 3000;  // noise 0.08, and a heard speaker keeps the open-squelch hiss away
  // Forty blocks are allowed for the envelope to settle on the lower noise of the 3 kHz offset.
  for (int i = 0; i < 40; ++i) render(mixer);
  EXPECT_NEAR(mixer.hiss_envelope, 0.08f, 1e-3f);
}

// With the radio off, the hiss decays and queued cues still play. Per sample the envelope is
// multiplied by 1 - 4/1920 = 1 - 1/480, so after 480 samples 0.5 becomes about 0.5 / e, roughly
// 0.184.
TEST(Render, RadioOffHissDecaysAndCuesStillPlay) {
  ReceiveMixer mixer;
  mixer.enabled = false;
  mixer.squelch = 0;
  mixer.hiss_envelope = 0.5f;
  mixer.mix_cue(Cue{CueId::ButtonClick});
  const std::vector<float> click = synth_cue(Cue{CueId::ButtonClick}, 2);
  render(mixer);
  const float expected = 0.5f * std::pow(1.0f - 4.0f / 1920.0f, 480.0f);
  EXPECT_NEAR(mixer.hiss_envelope, expected, expected * 1e-3f);
  // The 1200-sample click has played one block of 480, leaving 720 in the ring, with its sample
  // 480 now at the front.
  EXPECT_EQ(mixer.cue_ring.size(), 1200u - 480u);
  EXPECT_EQ(mixer.cue_ring.front(), click[480]);
}

// At volume zero neither voice nor hiss reaches the output, even with squelch open and a speaker
// in range. The left channel equals the beep scaled by cue_volume, sample for sample.
TEST(Render, VolumeZeroLeavesOnlyCues) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 0;
  mixer.volume = 0.0f;
  mixer.cue_volume = 0.5f;
  mixer.push_speaker_audio("ch", "ann", "", ramp(480, 331), 0.0);
  mixer.rooms["ch"]["ann"].frequency = kOwn + 100;
  mixer.mix_cue(Cue{CueId::SuccessBeep});
  const std::vector<float> beep = synth_cue(Cue{CueId::SuccessBeep}, mixer.seed_counter);
  const Block out = render(mixer);
  for (std::size_t j = 0; j < 480; ++j) ASSERT_EQ(out[2 * j], pcm(beep[j] * 0.5f)) << j;
  EXPECT_TRUE(std::ranges::any_of(out, [](std::int16_t s) { return s != 0; }));
}

// Cue ring values pass straight to the output at cue_volume 1. Conversion rounds half away from
// zero and clamps to int16, on both channels; the 18th sample, past the ring's end, is silence.
TEST(Render, OutputClipsAtFullScale) {
  ReceiveMixer mixer;
  mixer.cue_volume = 1.0f;
  // Rounds half away from zero, then clamps.
  mixer.cue_ring = {1.0f,
                    -1.0f,
                    2.5f,
                    -7.0f,
                    0.5f,
                    -0.5f,
                    0.99999f,
                    0.5f / 32768,
                    -0.5f / 32768,
                    1.5f / 32768,
                    2.5f / 32768,
                    -2.5f / 32768,
                    0.49f / 32768,
                    32766.5f / 32768,
                    -32767.5f / 32768,
                    1e30f,
                    -1e30f};
  const Block out = render(mixer);
  // Worked cases: 0.99999 gives 32767.67, rounding to 32768 and clamped to 32767. 0.5/32768 gives
  // 1, 2.5/32768 gives 3 (not 2), 0.49/32768 gives 0, and -32767.5/32768 gives -32768.
  const std::vector<std::int16_t> want = {32767, -32768, 32767, -32768, 16384, -16384, 32767, 1,      -1,
                                          2,     3,      -3,    0,      32767, -32768, 32767, -32768, 0};
  for (std::size_t j = 0; j < want.size(); ++j) {
    EXPECT_EQ(out[2 * j], want[j]) << j;
    EXPECT_EQ(out[2 * j + 1], want[j]) << j;
  }
}

// A NaN sample becomes 0 and does not disturb the next one: 0.25 still gives 8192.
TEST(Render, NotANumberRendersAsSilence) {
  ReceiveMixer mixer;
  mixer.cue_volume = 1.0f;
  mixer.cue_ring = {std::nanf(""), 0.25f};
  const Block out = render(mixer);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 8192);
}

// render_block, whether given the SharedMixer or a mixer already under its lock, sends each
// block's left channel as a 480-sample mono block. The power-on cue makes the blocks nonzero, and
// left equals right throughout.
TEST(Render, FarEndGetsTheMonoCopy) {
  SharedMixer shared;
  shared.with_lock([](ReceiveMixer& mixer) {
    mixer.enabled = true;
    mixer.squelch = 0;
    mixer.mix_cue(Cue{CueId::PowerOn});
  });
  FarEndQueue far_end;
  Block out{};
  for (int block = 0; block < 3; ++block) {
    render_block(shared, out, far_end);
    const auto mono = far_end.try_receive();
    ASSERT_TRUE(mono);
    ASSERT_EQ(mono->size(), 480u);
    for (std::size_t j = 0; j < 480; ++j) {
      ASSERT_EQ(out[2 * j], out[2 * j + 1]);
      ASSERT_EQ((*mono)[j], out[2 * j]);
    }
  }
  // The three earlier mono blocks were taken off, so exactly one is queued after this render.
  shared.with_lock([&](ReceiveMixer& mixer) { render_block(mixer, out, far_end); });
  EXPECT_EQ(far_end.size(), 1u);
}

// With the far-end queue full, render_block still renders (the clock reaches 10) and drops the new
// mono block instead of waiting. The oldest queued block, filled with 7, stays at the front.
TEST(Render, FullFarEndChannelDropsWithoutWaiting) {
  ReceiveMixer mixer;
  FarEndQueue far_end;
  for (std::size_t i = 0; i < FarEndQueue::kCapacity; ++i) ASSERT_TRUE(far_end.try_send(AudioBlock(480, 7)));
  Block out{};
  render_block(mixer, out, far_end);
  EXPECT_EQ(far_end.size(), FarEndQueue::kCapacity);
  EXPECT_EQ(mixer.render_clock, 10.0);
  EXPECT_EQ((*far_end.try_receive())[0], 7);
}

// A speaker 12 kHz off is fed a block each render, stamped with the render clock. Over 1000 blocks
// it must drop out at least once and its gain must dip below 0.2.
TEST(Render, DistantSpeakerDropsOutAndClips) {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 1;
  RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "");
  ann.frequency = kOwn + 12'000;  // dropouts about 3 per second, drive 2.6
  ann.key_on = true;
  bool dropped = false;
  float lowest_gain = 1.0f;
  for (int block = 0; block < 1000; ++block) {
    mixer.push_speaker_audio("ch", "ann", "", ramp(480, 1201), mixer.render_clock);
    render(mixer);
    dropped = dropped || ann.dropout_remaining > 0;
    lowest_gain = std::min(lowest_gain, ann.gain_envelope);
    // A single dropout never runs past 7680 samples, 16 blocks of 480.
    ASSERT_LE(ann.dropout_remaining, 7680u);
  }
  EXPECT_TRUE(dropped);
  EXPECT_LT(lowest_gain, 0.2f);
  // The speaker's lowpass cutoff follows the colour table at its offset position.
  EXPECT_NEAR(ann.cutoff, colour_at(*offset_position(kOwn, kOwn + 12'000)).lowpass_hz, 1e-3f);
}

// 64-bit FNV-1a over each sample's two bytes, low byte first, so the hash does not depend on host
// byte order. The running hash is passed in so that blocks chain.
std::uint64_t fnv1a(std::span<const std::int16_t> samples, std::uint64_t h) {
  for (const std::int16_t s : samples) {
    const auto bits = static_cast<std::uint16_t>(s);
    h ^= bits & 0xFF;
    h *= 0x100000001b3ull;
    h ^= bits >> 8;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A fixed script of voice, keys, tuning and cues. Its output is hashed so that any
// change in the order or precision of the arithmetic shows.
std::uint64_t golden_script() {
  ReceiveMixer mixer;
  mixer.enabled = true;
  mixer.squelch = 0;
  // Four speakers: ann on the own frequency; bob 5.5 kHz off, with a roger beep; cat 11 kHz below,
  // in another room; dan 24 kHz above, never keyed or fed.
  mixer.speaker_entry("alpha", "ann", "1:TR_ann").frequency = kOwn;
  mixer.speaker_entry("alpha", "bob", "1:TR_bob").frequency = kOwn + 5'500;
  mixer.speaker_entry("bravo", "cat", "2:TR_cat").frequency = kOwn - 11'000;
  mixer.speaker_entry("bravo", "dan", "2:TR_dan").frequency = kOwn + 24'000;
  mixer.rooms["alpha"]["bob"].roger = true;
  mixer.mix_cue(Cue{CueId::PowerOn});

  // The standard FNV-1a 64-bit offset basis, starting the chain.
  std::uint64_t h = 0xcbf29ce484222325ull;
  Block out{};
  for (int block = 0; block < 400; ++block) {
    const double ts = block * 10.0 + 0.25;
    if (block == 5) mixer.set_remote_key("alpha", "ann", true);
    if (block == 8) mixer.set_remote_key("alpha", "bob", true);
    if (block == 12) mixer.set_remote_key("bravo", "cat", true);
    if (block >= 5 && block < 120) mixer.push_speaker_audio("alpha", "ann", "1:TR_ann", ramp(480, 173), ts);
    // bob gets 960 samples every other block, a bursty feed beside ann's and cat's steady ones.
    if (block >= 8 && block < 200 && block % 2 == 0)
      mixer.push_speaker_audio("alpha", "bob", "1:TR_bob", ramp(960, 59), ts);
    if (block >= 12 && block < 300) mixer.push_speaker_audio("bravo", "cat", "2:TR_cat", ramp(480, 911), ts);
    if (block == 120) mixer.set_remote_key("alpha", "ann", false);
    if (block == 150) mixer.squelch = 3;
    if (block == 160) mixer.own_frequency = kOwn + 2'000;
    if (block == 200) mixer.set_remote_key("alpha", "bob", false);
    if (block == 210) mixer.mix_cue(Cue{CueId::DialTick, true});
    if (block == 211) mixer.mix_cue(Cue{CueId::DialTick});
    if (block == 250) mixer.volume = 0.3f;
    if (block == 260) mixer.squelch = 0;
    if (block == 300) mixer.set_remote_key("bravo", "cat", false);
    if (block == 320) mixer.mix_cue(Cue{CueId::ErrorBeep});
    // The last 50 blocks run with the radio off, covering its hiss decay and cue playback.
    if (block == 350) mixer.enabled = false;
    render_mix(mixer, out);
    h = fnv1a(out, h);
  }
  return h;
}

TEST(Render, ScriptMatchesTheRecordedHash) {
  const std::uint64_t hash = golden_script();
  // On a mismatch the new hash is printed in hex.
  EXPECT_EQ(hash, 0x07cd4152fe04b8bdull) << std::hex << hash;
}

}  // namespace
}  // namespace mv::voice

namespace mv::voice {
namespace {

// The shared render synthesizes its cues with the lock left; the block it plays must
// be the very block of the in-place render, tails and waiting requests included.
TEST(Render, SharedRenderEqualsTheInPlaceRender) {
  // Leaves a SquelchOpen request waiting, 700 samples buffered and a tail pending after the
  // key-off. Four blocks then cover the request, the drain and the tail.
  auto prepare = [](ReceiveMixer& mixer) {
    mixer.enabled = true;
    mixer.squelch = 1;
    RemoteSpeaker& ann = mixer.speaker_entry("ch", "ann", "1:a");
    ann.frequency = kOwn + 3000;
    ann.roger = true;
    mixer.set_remote_key("ch", "ann", true);  // a SquelchOpen request waits
    mixer.push_speaker_audio("ch", "ann", "1:a", std::vector<std::int16_t>(700, 3000), 0.0);
    mixer.set_remote_key("ch", "ann", false);
  };
  ReceiveMixer alone;
  SharedMixer shared;
  prepare(alone);
  shared.with_lock(prepare);
  FarEndQueue far_alone;
  FarEndQueue far_shared;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Block a{};
    Block b{};
    render_block(alone, a, far_alone);
    render_block(shared, b, far_shared);
    // Bit-for-bit equality; and after every shared render no cue request is left, so each request
    // was synthesized and mixed within that render.
    ASSERT_EQ(a, b);
    EXPECT_TRUE(shared.with_lock([](ReceiveMixer& mixer) { return mixer.cue_requests.empty(); }));
  }
  // Copies the whole mixer under the lock to compare its ring and seed counter with the in-place
  // one.
  const ReceiveMixer after = shared.with_lock([](ReceiveMixer& mixer) { return mixer; });
  EXPECT_EQ(alone.cue_ring, after.cue_ring);
  EXPECT_EQ(alone.seed_counter, after.seed_counter);
}

}  // namespace
}  // namespace mv::voice
