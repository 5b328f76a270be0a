/*
 * Tests the tuning actions on the panel state: tune, turn_knob, step_tone, store_memory,
 * recall_memory and the flash line. Each action changes state in place and returns the Effects
 * (dial ticks, cues, audio updates) for the caller to apply. Most that change the frequency or
 * tone set retune_at 320 ms ahead, and several end a running scan, close a typed entry or turn a
 * dial. PanelTest supplies the state and a controlled clock.
 */
#include "panel/tuning.h"

#include <gtest/gtest.h>

#include "panel_fixture.h"

namespace mv::panel {
namespace {

using testing::PanelTest;
using testing::speaker;
using voice::CueId;
using namespace std::chrono_literals;

using TuningTest = PanelTest;

TEST_F(TuningTest, StepsSnapToTheGridAndClampAtTheBandEdges) {
  struct Case {
    std::uint64_t hz;
    std::uint64_t step;
    std::int64_t n;
    bool big;
    std::uint64_t expected;
  };
  // Step index 1 is 5 kHz, 2 is 12.5 kHz and 3 is 25 kHz. A frequency off the grid moves first to
  // the nearest line in the direction of travel: 146.520 MHz up by 12.5 kHz goes to 146.525, and
  // two more lines reach 146.550. The band runs from 30 MHz to 3 GHz, and even step counts of
  // INT64_MAX or INT64_MIN clamp there.
  const Case cases[] = {
      {146'520'000, 2, +1, false, 146'525'000},      // off the 12.5 kHz grid: next line above
      {146'520'000, 2, -1, false, 146'512'500},      // ... and the line below
      {146'520'000, 2, +3, false, 146'550'000},      // off grid, several steps
      {146'525'000, 3, +1, false, 146'550'000},      // on the 25 kHz grid
      {146'525'000, 3, -2, false, 146'475'000},      //
      {146'520'000, 9, +1, false, 147'000'000},      // a step index past the table is 1 MHz
      {30'500'000, 0, -1, true, 30'000'000},         // a big step below the band clamps
      {2'999'500'000, 0, +1, true, 3'000'000'000},   // and above it
      {146'000'000, 0, -1'000'000'000, true, 30'000'000},
      {146'000'000, 4, INT64_MAX, false, 3'000'000'000},
      {146'000'000, 4, INT64_MIN, false, 30'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " step " << c.step << " n " << c.n << (c.big ? " big" : ""));
    state->settings.hz = c.hz;
    state->settings.step = c.step;
    const Effects effects = tune(*state, c.n, c.big);
    EXPECT_EQ(state->settings.hz, c.expected);
    EXPECT_EQ(effects, Effects{Effect::dial_tick(c.big)});
    EXPECT_EQ(state->retune_at, now() + 320ms);
  }
}

// Stepping outward from an edge leaves the frequency unchanged, beeps an error, ends any scan and
// closes the entry. A retune is scheduled only when a scan actually ended, and no knob turns.
TEST_F(TuningTest, AStepAtTheBandEdgeBeepsStopsTheScanAndClosesTheEntry) {
  struct Case {
    std::uint64_t hz;
    std::int64_t n;
    bool scanning;
  };
  // Only a scan that ends re-selects the rooms: its memories' rooms are left and the
  // transmit room comes back.
  for (const Case c : {Case{3'000'000'000, 1, true}, Case{30'000'000, -1, true}, Case{3'000'000'000, 1, false},
                       Case{30'000'000, -1, false}}) {
    SCOPED_TRACE(::testing::Message() << c.hz << (c.scanning ? " scanning" : ""));
    state->settings.hz = c.hz;
    state->scan_next_hop.reset();
    if (c.scanning) state->scan_next_hop = now();
    state->entry = "14";
    state->retune_at.reset();
    EXPECT_EQ(tune(*state, c.n, false), Effects{Effect::play(CueId::ErrorBeep)});
    EXPECT_EQ(state->settings.hz, c.hz);
    EXPECT_FALSE(state->scanning());
    EXPECT_FALSE(state->entry);
    EXPECT_EQ(state->retune_at, c.scanning ? std::optional(now() + 320ms) : std::nullopt);
    EXPECT_TRUE(state->knob_angles.empty());
  }
}

TEST_F(TuningTest, TuningTurnsTheDialThatMoved) {
  tune(*state, 2, false);
  tune(*state, -1, true);
  EXPECT_FLOAT_EQ(state->knob_angles[Knob::Dial], 2 * 0.17453292f);
  EXPECT_FLOAT_EQ(state->knob_angles[Knob::MhzDial], -0.31415927f);
}

// A zero step, or any action while off, returns nothing and changes no settings.
TEST_F(TuningTest, NothingHappensWhenOffOrNotMoving) {
  const auto before = state->settings;
  EXPECT_TRUE(tune(*state, 0, false).empty());
  state->powered = false;
  EXPECT_TRUE(tune(*state, 5, false).empty());
  EXPECT_TRUE(turn_knob(*state, Knob::Squelch, 1).empty());
  EXPECT_EQ(state->settings, before);
}

// With the menu open, tuning moves the cursor modulo the item count, 11 items or 12 with an update
// offered: 3 + 25 = 28 lands on 6 and 3 − 25 on 0, and the frequency stays put.
TEST_F(TuningTest, WithTheMenuOpenTuningMovesTheCursorAroundTheItems) {
  struct Case {
    bool update_item;
    std::size_t cursor;
    std::int64_t n;
    std::size_t expected;
  };
  const Case cases[] = {{true, 0, -1, 11}, {false, 0, -1, 10}, {false, 10, 1, 0}, {true, 11, 1, 0},
                        {false, 3, 25, 6}, {false, 3, -25, 0}};
  for (const Case& c : cases) {
    state->update_state = c.update_item ? UpdateState::available("2.0.0", "") : UpdateState::idle();
    state->menu = c.cursor;
    const auto hz = state->settings.hz;
    EXPECT_EQ(tune(*state, c.n, false), Effects{Effect::dial_tick(false)});
    EXPECT_EQ(state->menu, c.expected) << c.cursor << " by " << c.n;
    EXPECT_EQ(state->settings.hz, hz);
  }
}

// The crackle plays only when the new frequency is within 6 kHz of an audible station and the old
// one was not: 146.005 MHz is 5 kHz from 146.010, and 146.010 was already close.
TEST_F(TuningTest, TheActivityCrackleSoundsOnlyWhenTuningOntoActivity) {
  state->settings.step = 1;  // 5 kHz
  state->settings.hz = 146'000'000;
  state->speakers = {speaker("mv_1460", 146'010'000), speaker("mv_1461", 146'100'000, false)};
  EXPECT_EQ(tune(*state, 1, false), (Effects{Effect::dial_tick(false), Effect::play(CueId::ActivityCrackle)}));
  EXPECT_EQ(tune(*state, 1, false), Effects{Effect::dial_tick(false)});  // already within 6 kHz before
  // A silent record never counts.
  state->settings.hz = 146'090'000;
  EXPECT_EQ(tune(*state, 1, false), Effects{Effect::dial_tick(false)});
}

// Squelch stops at 9 (8 + 3 gives 9) and step at 5; a turn that changes nothing returns no
// effects. The step knob flashes the new step size, and the MHz dial moves whole megahertz.
TEST_F(TuningTest, KnobsStepTheirSettingWithinRange) {
  state->settings.squelch = 8;
  EXPECT_EQ(turn_knob(*state, Knob::Squelch, 3),
            (Effects{Effect::dial_tick(true), Effect::of(EffectKind::ApplyAudio)}));
  EXPECT_EQ(state->settings.squelch, 9);
  EXPECT_TRUE(turn_knob(*state, Knob::Squelch, 1).empty());

  state->settings.step = 5;
  EXPECT_TRUE(turn_knob(*state, Knob::StepKnob, 1).empty());
  state->settings.step = 1;
  EXPECT_EQ(turn_knob(*state, Knob::StepKnob, 1), Effects{Effect::dial_tick(true)});
  EXPECT_EQ(state->settings.step, 2u);
  EXPECT_EQ(current_flash(*state), "PASO 12.5k");

  EXPECT_TRUE(turn_knob(*state, Knob::Volume, 4).empty());
  state->settings.hz = 146'000'000;
  EXPECT_EQ(turn_knob(*state, Knob::MhzDial, 2), Effects{Effect::dial_tick(true)});
  EXPECT_EQ(state->settings.hz, 148'000'000u);
}

// The table has 50 tones plus "no tone", a cycle of 51, so +51 comes back to the start. From no
// tone, 32767 mod 51 = 25 steps reaches index 24, and 0 − 53 ends on 49. An index past the table
// is wrapped from where it stands: 60 + 1 = 61 gives 10, and 255 + 1 = 256 gives 1.
TEST_F(TuningTest, ToneSteppingWrapsThroughNoTone) {
  struct Case {
    std::optional<std::uint8_t> from;
    std::int16_t n;
    std::optional<std::uint8_t> to;
    const char* flash;
  };
  const Case cases[] = {
      {std::nullopt, 1, 0, "TONO 67.0"},  {std::nullopt, -1, 49, "TONO 254.1"}, {49, 1, std::nullopt, "TONO OFF"},
      {0, -1, std::nullopt, "TONO OFF"},  {12, 51, 12, "TONO 100.0"},          {0, -53, 49, "TONO 254.1"},
      {std::nullopt, 32767, 24, "TONO 151.4"},
      // An index past the table (a hand-edited file) counts from where it stands.
      {60, 1, 10, "TONO 94.8"},           {60, -1, 8, "TONO 88.5"},             {50, -1, 49, "TONO 254.1"},
      {255, 1, 1, "TONO 69.3"},
  };
  for (const Case& c : cases) {
    state->settings.tone = c.from;
    state->scan_next_hop = now();
    step_tone(*state, c.n);
    EXPECT_EQ(state->settings.tone, c.to) << c.flash;
    EXPECT_EQ(current_flash(*state), c.flash);
    EXPECT_FALSE(state->scanning());
    EXPECT_EQ(state->retune_at, now() + 320ms);
  }
}

// Storing keeps the scan and beeps success; recalling restores frequency and tone, flashes the
// slot with its MHz to four decimals, ends the scan and schedules a retune.
TEST_F(TuningTest, MemoriesStoreAndRecallFrequencyAndTone) {
  state->settings.hz = 145'500'000;
  state->settings.tone = 0;
  state->scan_next_hop = now();
  EXPECT_EQ(store_memory(*state, 0), Effects{Effect::play(CueId::SuccessBeep)});
  EXPECT_EQ(current_flash(*state), "M1 GUARDADA");
  EXPECT_TRUE(state->scanning());  // storing keeps a scan going

  state->settings.hz = 433'000'000;
  state->settings.tone.reset();
  EXPECT_EQ(recall_memory(*state, 0), Effects{Effect::play(CueId::ButtonClick)});
  EXPECT_EQ(state->settings.hz, 145'500'000u);
  EXPECT_EQ(state->settings.tone, 0);
  EXPECT_EQ(current_flash(*state), "M1 145.5000");
  EXPECT_FALSE(state->scanning());
  EXPECT_EQ(state->retune_at, now() + 320ms);

  state->settings.hz = 146'520'000;
  store_memory(*state, 1);
  recall_memory(*state, 1);
  EXPECT_EQ(current_flash(*state), "M2 146.5200");
}

// With four slots, storing to slot index 4 does nothing. Recalling an empty slot (2) or one past
// the end (7) gives an error beep and a flash, numbered from 1, with no settings changed.
TEST_F(TuningTest, EmptyOrMissingSlotsRecallAsEmpty) {
  const auto before = state->settings;
  EXPECT_TRUE(store_memory(*state, 4).empty());
  EXPECT_EQ(state->settings, before);
  for (const std::size_t slot : {2, 7}) {
    EXPECT_EQ(recall_memory(*state, slot), Effects{Effect::play(CueId::ErrorBeep)});
    EXPECT_EQ(current_flash(*state), "M" + std::to_string(slot + 1) + " VACÍA · CLIC DCHO GUARDA");
  }
  EXPECT_EQ(state->settings, before);
}

// Each flash runs 2.2 s from when it was set: the second is still shown 2199 ms later and gone at
// 2200 ms.
TEST_F(TuningTest, ANewerFlashReplacesTheOlderForItsOwnTwoPointTwoSeconds) {
  set_flash(*state, "UNO");
  advance(1s);
  set_flash(*state, "DOS");
  EXPECT_EQ(current_flash(*state), "DOS");
  advance(2199ms);
  EXPECT_EQ(current_flash(*state), "DOS");
  advance(1ms);
  EXPECT_EQ(current_flash(*state), "");
}

}  // namespace
}  // namespace mv::panel
