/*
 * Builds the list of click zones that the current state shows, in priority order, and finds the
 * first zone that contains a point. Window buttons, power and the update banner come first. The
 * menu rows, session button, display, knobs, buttons and memory slots follow only while powered.
 * The whole-panel zone comes last and catches every other point. hit_test rebuilds the list on
 * each call, so zones always match the state at that moment.
 */
#include "panel/hit_test.h"

#include <algorithm>

#include "panel/layout.h"
#include "panel/menu.h"
#include "panel/radio_state.h"

namespace mv::panel {

namespace {

HitZone zone_at(const layout::Rect& r, Zone zone) { return HitZone{r.x, r.y, r.width, r.height, zone}; }

// Zones that are not knobs carry Knob::Dial only as a filler value. Memory slots and menu rows use
// index.
Zone of(Zone::Kind kind, std::size_t index = 0) { return Zone{kind, Knob::Dial, index}; }

Zone knob(Knob k) { return Zone{Zone::Kind::Knob, k, 0}; }

// The menu position on the first of the (at most six) visible rows.
std::size_t first_visible_row(std::size_t count, std::size_t cursor) {
  // Scrolls so the cursor is at most on the sixth visible row, but never past the last full page.
  // With 10 items and six rows, cursor 8 gives first row 3 (rows 3 to 8), and cursor 9 gives 4,
  // which is also the last page.
  const std::size_t from_cursor = cursor > 5 ? cursor - 5 : 0;
  const std::size_t last_page = count > layout::kMenuVisibleRows ? count - layout::kMenuVisibleRows : 0;
  return std::min(from_cursor, last_page);
}

}  // namespace

std::vector<HitZone> hit_zones(const RadioState& state) {
  using namespace layout;
  using Kind = Zone::Kind;
  const auto& session = state.session_status;
  const auto& update = state.update_state;
  std::vector<HitZone> zones;
  // Sized for the most zones the list can hold.
  zones.reserve(24);
  zones.push_back(zone_at(kClose, of(Kind::Close)));
  zones.push_back(zone_at(kMinimize, of(Kind::Minimize)));
  zones.push_back(zone_at(kPower, of(Kind::Power)));
  if (update.is(UpdateState::Kind::Available) || update.is(UpdateState::Kind::Failed))
    zones.push_back(zone_at(kUpdateBanner, of(Kind::UpdateBanner)));
  if (state.powered) {
    // Menu rows are added only while online with the menu open. Each row's index is its position
    // in the whole menu, not its position on screen.
    if (session.is(SessionStatus::Kind::Online) && state.menu) {
      const std::size_t count = menu_count(state);
      const std::size_t first = first_visible_row(count, *state.menu);
      const std::size_t last = std::min(first + kMenuVisibleRows, count);
      for (std::size_t i = first; i < last; ++i) {
        const float y = kMenuRowTop + kMenuRowHeight * static_cast<float>(i - first);
        zones.push_back(HitZone{kMenuRowX, y, kMenuRowWidth, kMenuRowHeight, of(Kind::MenuRow, i)});
      }
    }
    // The session button is offered while signed out, signing in or denied, and is hidden while
    // online.
    if (session.is(SessionStatus::Kind::SignedOut) || session.is(SessionStatus::Kind::SigningIn) ||
        session.is(SessionStatus::Kind::Denied))
      zones.push_back(zone_at(kSessionButton, of(Kind::SessionButton)));
    zones.push_back(zone_at(kDisplayZone, of(Kind::Display)));
    zones.push_back(zone_at(kDialKnob, knob(Knob::Dial)));
    zones.push_back(zone_at(kVolumeKnob, knob(Knob::Volume)));
    zones.push_back(zone_at(kSquelchKnob, knob(Knob::Squelch)));
    zones.push_back(zone_at(kTransmit, of(Kind::Transmit)));
    zones.push_back(zone_at(kMode, of(Kind::Mode)));
    zones.push_back(zone_at(kStep, of(Kind::Step)));
    zones.push_back(zone_at(kTone, of(Kind::Tone)));
    zones.push_back(zone_at(kScan, of(Kind::Scan)));
    zones.push_back(zone_at(kMenuButton, of(Kind::Menu)));
    for (std::size_t slot = 0; slot < kMemory.size(); ++slot)
      zones.push_back(zone_at(kMemory[slot], of(Kind::Memory, slot)));
  }
  // The whole-panel zone goes last, so any point outside the others still hits it and can start a
  // window drag.
  zones.push_back(zone_at(kPanel, of(Kind::Panel)));
  return zones;
}

std::optional<HitZone> hit_test(const RadioState& state, float px, float py) {
  for (const auto& zone : hit_zones(state)) {
    if (zone.contains(px, py)) return zone;
  }
  return std::nullopt;
}

}  // namespace mv::panel
