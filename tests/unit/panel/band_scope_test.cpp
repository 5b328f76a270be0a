/*
 * Tests build_scope_row, which pushes one row of brightness bins onto the front of
 * state->band_scope. A row holds a noise floor while on the air and a bell for each speaking
 * station on a tuned room, clamped at 1.0. Rows are fixed by scope_seed, and at most kScopeRows
 * are kept. The fixture tunes to 146,520,000 Hz.
 */
#include "panel/band_scope.h"

#include <gtest/gtest.h>

#include <cmath>

#include "panel_fixture.h"

namespace mv::panel {
namespace {

using testing::PanelTest;
using testing::speaker;

class BandScopeTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    state->settings.hz = 146'520'000;
  }
  // The row built from the current inputs with the noise floor dark.
  ScopeRow quiet_row() {
    state->powered = false;
    build_scope_row(*state, now());
    return state->band_scope.front();
  }
};

TEST_F(BandScopeTest, TheNoiseFloorOnTheAirStaysWithinItsBounds) {
  go_online();
  state->rx_status.hiss = 0.0f;
  build_scope_row(*state, now());
  // With no hiss every bin stays between 0.028 and 0.098; once the session is back to checking,
  // every bin is zero.
  for (const float bin : state->band_scope.front()) {
    EXPECT_GE(bin, 0.07f * 0.4f);
    EXPECT_LE(bin, 0.07f * 1.4f);
  }
  state->session_status = SessionStatus::checking();
  build_scope_row(*state, now());
  for (const float bin : state->band_scope.front()) EXPECT_EQ(bin, 0.0f);
}

TEST_F(BandScopeTest, AStationIsABellAtItsFrequency) {
  state->speakers = {speaker("mv_1465", 146'520'000, true, 0.0f)};
  const ScopeRow row = quiet_row();
  EXPECT_NEAR(row[59], 0.5461f, 1e-4);
  EXPECT_EQ(row[59], row[60]);
  // Bin 0 expects a bell of height 0.55 and width 3,500 Hz taken 49,583.3 Hz from the station. So
  // bin 0 sits 50 kHz less 416.7 Hz below the tuned frequency, and bins 59 and 60 lie equally
  // either side of it.
  EXPECT_NEAR(row[0], 0.55 * std::exp(-0.5 * std::pow((50'000 - 416.6666666666667) / 3500, 2)), 1e-9);
  EXPECT_LT(row[30], row[50]);
}

TEST_F(BandScopeTest, StrongAndStackedStationsClampAtFullBrightness) {
  struct Case {
    std::vector<voice::ActiveSpeaker> speakers;
    float peak;
  };
  // A station at 146,520,416 Hz sits at bin 60's centre: level 1.5, or two stacked stations, clamp
  // to 1.0.
  const Case cases[] = {
      {{speaker("mv_1465", 146'520'416, true, 1.5f)}, 1.0f},
      {{speaker("mv_1465", 146'520'416, true, 0.0f), speaker("mv_1464", 146'520'416, true, 0.0f)}, 1.0f},
      {{speaker("mv_1466", 146'520'416, true, 1.0f)}, 0.0f},   // another channel
      {{speaker("mv_1465", 146'520'416, false, 1.0f)}, 0.0f},  // silent
  };
  for (const Case& c : cases) {
    state->speakers = c.speakers;
    EXPECT_NEAR(quiet_row()[60], c.peak, 1e-6);
  }
}

TEST_F(BandScopeTest, WhileScanningEverySpeakingStationShowsAroundTheScannedSlot) {
  state->settings.memories = {service::Memory{433'000'000, std::nullopt}, std::nullopt,
                              service::Memory{146'520'000, std::nullopt}, std::nullopt};
  state->scan_next_hop = now();
  state->scan_slot = 0;
  state->speakers = {speaker("mv_9999", 433'000'416, true, 1.0f)};
  // While scanning, slot 0's 433 MHz frames the scope, so a station at 433,000,416 Hz peaks in bin
  // 60.
  EXPECT_NEAR(quiet_row()[60], 1.0f, 1e-6);
}

TEST_F(BandScopeTest, RowsAreDeterministicForASeedAndKeptNewestFirst) {
  go_online();
  state->rx_status.hiss = 0.5f;
  state->speakers = {speaker("mv_1465", 146'530'000, true, 0.3f)};
  const std::uint64_t seed = 0x1234;
  state->scope_seed = seed;
  build_scope_row(*state, now());
  const ScopeRow first = state->band_scope.front();
  // Each row advances scope_seed by one step of this 64-bit linear congruential generator,
  // wrapping modulo 2^64. Setting the seed back reproduces the row exactly.
  EXPECT_EQ(state->scope_seed, seed * 6364136223846793005ULL + 1442695040888963407ULL);
  EXPECT_EQ(state->scope_row_at, now());
  state->scope_seed = seed;
  build_scope_row(*state, now());
  EXPECT_EQ(state->band_scope.front(), first);

  // Fifty more rows overflow kScopeRows, so the oldest are trimmed and each new row pushes the
  // previous newest to index 1.
  for (int i = 0; i < 50; ++i) build_scope_row(*state, now());
  EXPECT_EQ(state->band_scope.size(), kScopeRows);
  const ScopeRow newest = state->band_scope.front();
  build_scope_row(*state, now());
  EXPECT_EQ(state->band_scope.size(), kScopeRows);
  EXPECT_EQ(state->band_scope[1], newest);
}

}  // namespace
}  // namespace mv::panel
