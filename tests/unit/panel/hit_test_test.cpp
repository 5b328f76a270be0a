/*
 * Checks the panel's hit zones for a radio state from the shared input fixture. hit_zones lists
 * every clickable zone with its rectangle in a fixed order, and hit_test resolves one window point
 * to one of them. The tests pin down that order and which zones power, session and update state
 * add or remove. They also pin down where the visible menu rows sit around the cursor, and the
 * exact edges of each rectangle: a zone's left edge counts as inside and its right edge as
 * outside.
 */
#include "panel/hit_test.h"

#include <gtest/gtest.h>

#include <vector>

#include "input_fixture.h"

namespace mv::panel {
namespace {

using Kind = Zone::Kind;

class HitTest : public testing::InputFixture {
 protected:
  // Reduces the zone list to kinds alone, so the order tests ignore geometry.
  std::vector<Kind> kinds() {
    std::vector<Kind> out;
    for (const auto& z : hit_zones(state())) out.push_back(z.zone.kind);
    return out;
  }
};

// The fixture's powered, online state lists the window buttons first and Panel last; the three
// Knob and four Memory entries differ only in the zone's knob or index field.
TEST_F(HitTest, ZoneOrderOfAPoweredOnlineRadio) {
  const std::vector<Kind> expected = {Kind::Close, Kind::Minimize, Kind::Power,  Kind::Display, Kind::Knob,
                                      Kind::Knob,  Kind::Knob,     Kind::Transmit, Kind::Mode,  Kind::Step,
                                      Kind::Tone,  Kind::Scan,     Kind::Menu,   Kind::Memory,  Kind::Memory,
                                      Kind::Memory, Kind::Memory,  Kind::Panel};
  EXPECT_EQ(kinds(), expected);
}

// With power off, neither an open menu nor a signed-out session adds anything: no menu rows and no
// session button appear.
TEST_F(HitTest, ARadioThatIsOffKeepsOnlyTheWindowButtonsPowerBannerAndPanel) {
  state().powered = false;
  state().menu = 3;
  state().session_status = SessionStatus::signed_out();
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Close, Kind::Minimize, Kind::Power, Kind::Panel}));
  // An available update adds its banner even while the radio is off; a download in progress
  // removes it again, leaving four zones.
  state().update_state = UpdateState::available("2.0.0", "");
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Close, Kind::Minimize, Kind::Power, Kind::UpdateBanner, Kind::Panel}));
  state().update_state = UpdateState::downloading(0.1f, "2.0.0");
  EXPECT_EQ(kinds().size(), 4u);
}

TEST_F(HitTest, TheSessionButtonShowsOnlyWhileAccessIsNotGrantedOrChecked) {
  const std::vector<std::pair<SessionStatus, bool>> cases = {
      {SessionStatus::signed_out(), true},   {SessionStatus::signing_in(), true}, {SessionStatus::denied("banned"), true},
      {SessionStatus::checking(), false},    {SessionStatus::online(), false},
  };
  for (const auto& [status, shown] : cases) {
    state().session_status = status;
    // Point 300,250 lies inside the session button, so when the button is not listed the same
    // point falls through to Panel.
    const auto hit = hit_test(state(), 300, 250);
    ASSERT_TRUE(hit);
    // Streaming the status kind names the failing case.
    EXPECT_EQ(hit->zone.kind, shown ? Kind::SessionButton : Kind::Panel) << static_cast<int>(status.kind);
  }
}

TEST_F(HitTest, VisibleMenuRowsFollowTheCursor) {
  state().update_state = UpdateState::failed("2.0.0", "x");  // 12 items
  const auto rows = [&] {
    std::vector<std::pair<std::size_t, float>> out;
    for (const auto& z : hit_zones(state()))
      if (z.zone.kind == Kind::MenuRow) {
        out.emplace_back(z.zone.index, z.y);
        // Every visible row shares the same horizontal span and height; only y and index differ.
        EXPECT_EQ(z.x, 34);
        EXPECT_EQ(z.width, 532);
        EXPECT_EQ(z.height, 22);
      }
    return out;
  };
  // Rows are 22 high from y 174 and at most six are listed. With the cursor on item 9 of 12, items
  // 4 to 9 show, so the cursor sits on the last row: 174 + 5 × 22 = 284.
  state().menu = 9;
  EXPECT_EQ(rows(), (std::vector<std::pair<std::size_t, float>>{{4, 174}, {5, 196}, {6, 218}, {7, 240}, {8, 262},
                                                                 {9, 284}}));
  // Near the top the window stays on items 0 to 5, putting row 0 at 174 and row 5 at 284.
  state().menu = 2;
  EXPECT_EQ(rows().front(), (std::pair<std::size_t, float>{0, 174}));
  EXPECT_EQ(rows().back(), (std::pair<std::size_t, float>{5, 284}));
  // The cursor on the last item, 11, shows items 6 to 11.
  state().menu = 11;
  EXPECT_EQ(rows().front().first, 6u);
  state().update_state = UpdateState::idle();  // 11 items
  state().menu = 10;
  // Cursor 10 of 11 items shows items 5 to 10, again ending on the cursor.
  EXPECT_EQ(rows().front().first, 5u);
  EXPECT_EQ(rows().back().first, 10u);
  // Rows exist only for a powered, online radio.
  state().session_status = SessionStatus::checking();
  EXPECT_TRUE(rows().empty());
  state().session_status = SessionStatus::online();
  state().powered = false;
  EXPECT_TRUE(rows().empty());
}

TEST_F(HitTest, PointsAndEdges) {
  struct PointCase {
    float x, y;
    std::optional<Zone> zone;
  };
  // Zones other than knobs are expected with Knob::Dial in the knob field and index 0 unless a
  // memory slot is given.
  const auto z = [](Kind kind, std::size_t index = 0) { return Zone{kind, Knob::Dial, index}; };
  const auto knob = [](Knob k) { return Zone{Kind::Knob, k, 0}; };
  // Close spans x from 780 up to, but not including, 804. The panel spans x from 6 to below 814
  // and y to below 424. Points left of 6, at 814 or at negative coordinates give no hit at all,
  // unlike panel points that miss every control.
  const std::vector<PointCase> cases = {
      {790, 20, z(Kind::Close)},
      {780, 12, z(Kind::Close)},
      {779.9f, 12, z(Kind::Minimize)},
      {804, 20, z(Kind::Panel)},  // right edge of Close is outside it
      {700, 300, z(Kind::Power)},
      {100, 100, z(Kind::Display)},
      {700, 150, knob(Knob::Dial)},
      {622, 300, knob(Knob::Volume)},
      {778, 300, knob(Knob::Squelch)},
      {30, 380, z(Kind::Transmit)},
      {200, 380, z(Kind::Mode)},
      {246, 368, z(Kind::Memory, 0)},
      {300, 380, z(Kind::Panel)},  // between M1 and M2
      {306, 380, z(Kind::Memory, 1)},
      {479.9f, 409.9f, z(Kind::Memory, 3)},
      {500, 380, z(Kind::Step)},
      {570, 380, z(Kind::Tone)},
      {640, 380, z(Kind::Scan)},
      {750, 380, z(Kind::Menu)},
      {6, 6, z(Kind::Panel)},
      {5.9f, 100, std::nullopt},
      {813.9f, 423.9f, z(Kind::Panel)},
      {814, 100, std::nullopt},
      {-5, -5, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto hit = hit_test(state(), c.x, c.y);
    // Each mismatch prints its point so the failing row can be found.
    EXPECT_EQ(hit ? std::optional<Zone>(hit->zone) : std::nullopt, c.zone) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace mv::panel
