/*
 * Drives the panel's input handlers against the fixture's radio state and checks two things: the
 * Effects list each one returns, and how the state changed. No effect is applied, so a case that
 * depends on one, such as a held transmit, sets that state itself. Points come from the centres of
 * the layout rectangles, so the tests follow the geometry. Table-driven tests share one fixture
 * per TEST_F, so each loop resets the fields its cases touch before every case. Default settings
 * tune 146.52 MHz, and most expected frequencies below are steps from it.
 */
#include "panel/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "panel/layout.h"

namespace mv::panel {
namespace {

using namespace std::chrono_literals;
using Kind = Zone::Kind;
using voice::CueId;

const Effect kClick = Effect::play(CueId::ButtonClick);
const Effect kError = Effect::play(CueId::ErrorBeep);
const Effect kSmallTick = Effect::dial_tick(false);
// The flag marks the coarser ticks seen below, such as 1 MHz tuning, step changes and squelch;
// false marks 5 kHz tuning, tone and cursor moves.
const Effect kBigTick = Effect::dial_tick(true);
const Effect kApplyAudio = Effect::of(EffectKind::ApplyAudio);

// Centres of the panel's controls.
struct Point {
  float x, y;
};
// Midpoint of a layout rectangle, so a press lands well inside its zone whatever the edge rules
// are.
Point centre(const layout::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
const Point kCloseAt = centre(layout::kClose);
const Point kMinimizeAt = centre(layout::kMinimize);
const Point kPowerAt = centre(layout::kPower);
const Point kModeAt = centre(layout::kMode);
const Point kScanAt = centre(layout::kScan);
const Point kStepAt = centre(layout::kStep);
const Point kToneAt = centre(layout::kTone);
const Point kMenuAt = centre(layout::kMenuButton);
const Point kDisplayAt = centre(layout::kDisplayZone);
const Point kSessionAt = centre(layout::kSessionButton);
const Point kBannerAt = centre(layout::kUpdateBanner);
const Point kTransmitAt = centre(layout::kTransmit);
const Point kDialAt = centre(layout::kDialKnob);
const Point kVolumeAt = centre(layout::kVolumeKnob);
const Point kSquelchAt = centre(layout::kSquelchKnob);
// A point on the panel body clear of every control, and one beyond the 814-wide panel that hits
// nothing.
const Point kPanelAt{10, 200};
const Point kOutside{900, 500};
// Slot is zero-based: memory_at(1) is the button the flashes call M2.
Point memory_at(std::size_t slot) { return centre(layout::kMemory[slot]); }
// Middle of the r-th visible menu row on screen, not of menu item r. Rows are 22 high, so r = 5 is
// kMenuRowTop + 121. Which item that is depends on the scrolled window: with the cursor on item 8,
// items 3 to 8 show and row 5 is item 8.
Point row_at(std::size_t r) { return {300, layout::kMenuRowTop + 22.0f * static_cast<float>(r) + 11}; }

DeviceLists fixed_devices() {
  // One input and two outputs, returned fresh on each call; opening the menu copies them into the
  // state.
  return {[] { return std::vector<std::string>{"mic"}; }, [] { return std::vector<std::string>{"spk", "usb"}; }};
}

class InputTest : public testing::InputFixture {
 protected:
  // Presses, then releases, concatenating both handlers' effects. The press must yield a value,
  // while mouse_up returns a plain list.
  Effects click(Point press, Point release) {
    const auto down = mouse_down(state(), press.x, press.y, false, false);
    EXPECT_TRUE(down);
    Effects all = down.value_or(Effects{});
    const Effects up = mouse_up(state(), release.x, release.y, fixed_devices());
    all.insert(all.end(), up.begin(), up.end());
    return all;
  }
  // A click without movement between press and release.
  Effects click(Point at) { return click(at, at); }
};

struct ClickCase {
  const char* name;
  // Runs after the per-case reset and before the click, to set up the case's starting state.
  std::function<void(InputTest&, RadioState&)> before;
  Point press, release;
  // The exact effects, in order, of press and release together.
  Effects effects;
  std::function<void(InputTest&, const RadioState&)> check;
};

TEST_F(InputTest, ButtonsActOnAReleaseOverTheSameKindOfZone) {
  const auto nothing = [](InputTest&, RadioState&) {};
  const auto unchanged = [](InputTest&, const RadioState&) {};
  const auto flash_is = [](std::string text) {
    return [text](InputTest& t, const RadioState&) { EXPECT_EQ(t.flash(), text); };
  };
  // A button acts only when released over a zone of the same kind and, for memories, the same
  // slot, so M2 released on M3 does nothing. Recall needs a stored slot, scan needs two stored
  // memories, and step clicks cycle through indices 0 to 5, wrapping from 5 back to 1k. What the
  // session button does depends on the session status: sign in, cancel, or sign out then sign in
  // again.
  const std::vector<ClickCase> cases = {
      {"close", nothing, kCloseAt, kCloseAt, {Effect::of(EffectKind::Quit)}, unchanged},
      {"close dragged onto minimise", nothing, kCloseAt, kMinimizeAt, {}, unchanged},
      {"minimise", nothing, kMinimizeAt, kMinimizeAt, {Effect::of(EffectKind::Minimize)}, unchanged},
      {"power off", nothing, kPowerAt, kPowerAt, {Effect::set_power(false)}, unchanged},
      {"power on", [](InputTest&, RadioState& s) { s.powered = false; }, kPowerAt, kPowerAt,
       {Effect::set_power(true)}, unchanged},
      {"mode to VOX", nothing, kModeAt, kModeAt, {kClick, kApplyAudio}, flash_is("MODO VOX (SIEMPRE ACTIVO)")},
      {"mode to PTT", [](InputTest&, RadioState& s) { s.settings.mode = service::Mode::Vox; }, kModeAt, kModeAt,
       {kClick, kApplyAudio}, flash_is("MODO PTT")},
      {"M2 released on M3", [](InputTest& t, RadioState&) { t.store(1, 433'000'000); }, memory_at(1), memory_at(2),
       {}, [](InputTest&, const RadioState& s) { EXPECT_EQ(s.settings.hz, 146'520'000u); }},
      {"empty M2", nothing, memory_at(1), memory_at(1), {kError}, flash_is("M2 VACÍA · CLIC DCHO GUARDA")},
      {"stored M2", [](InputTest& t, RadioState&) { t.store(1, 433'000'000); }, memory_at(1), memory_at(1),
       {kClick}, [](InputTest&, const RadioState& s) { EXPECT_EQ(s.settings.hz, 433'000'000u); }},
      {"scan with one memory", [](InputTest& t, RadioState&) { t.store(2, 433'000'000); }, kScanAt, kScanAt,
       {kError}, flash_is("GUARDA 2 MEMORIAS PARA ESCANEAR")},
      {"scan over slots 1 and 3",
       [](InputTest& t, RadioState&) {
         t.store(1, 433'000'000);
         t.store(3, 145'500'000);
       },
       kScanAt, kScanAt, {kClick},
       [](InputTest& t, const RadioState& s) {
         // The scan starts on slot 1, the first stored one, schedules its first hop 400 ms out
         // with no hold, and retunes at once.
         EXPECT_EQ(s.scan_slot, 1u);
         EXPECT_EQ(s.scan_next_hop, t.now() + 400ms);
         EXPECT_EQ(s.scan_hold_until, std::nullopt);
         EXPECT_EQ(s.retune_at, t.now());
       }},
      {"scan stopped",
       [](InputTest& t, RadioState& s) {
         t.store(0, 433'000'000);
         t.store(1, 145'500'000);
         // A pending hop makes scanning() true, so this click stops the scan.
         s.scan_next_hop = t.now() + 100ms;
       },
       kScanAt, kScanAt, {kClick},
       [](InputTest& t, const RadioState& s) {
         EXPECT_FALSE(s.scanning());
         EXPECT_EQ(t.flash(), "ESCÁNER PARADO");
         // Stopping defers the retune by 320 ms instead of retuning now.
         EXPECT_EQ(s.retune_at, t.now() + 320ms);
       }},
      {"step up", nothing, kStepAt, kStepAt, {kClick}, flash_is("PASO 12.5k")},
      {"step wraps to 1k", [](InputTest&, RadioState& s) { s.settings.step = 5; }, kStepAt, kStepAt, {kClick},
       flash_is("PASO 1k")},
      {"tone up", nothing, kToneAt, kToneAt, {kClick}, flash_is("TONO 67.0")},
      {"menu button opens the menu and lists the devices", [](InputTest&, RadioState& s) { s.key_capture = true; },
       kMenuAt, kMenuAt, {kClick},
       [](InputTest&, const RadioState& s) {
         // Opening puts the cursor on item 0, ends key capture and fills both device lists from
         // fixed_devices.
         EXPECT_EQ(s.menu, 0u);
         EXPECT_FALSE(s.key_capture);
         EXPECT_EQ(s.input_devices, std::vector<std::string>{"mic"});
         EXPECT_EQ(s.output_devices, (std::vector<std::string>{"spk", "usb"}));
       }},
      {"menu button closes the menu",
       [](InputTest&, RadioState& s) {
         // An open menu with key capture on: the same button closes it and also ends capture.
         s.menu = 4;
         s.key_capture = true;
       },
       kMenuAt, kMenuAt, {kClick},
       [](InputTest&, const RadioState& s) {
         EXPECT_EQ(s.menu, std::nullopt);
         EXPECT_FALSE(s.key_capture);
       }},
      {"display opens the entry", nothing, kDisplayAt, kDisplayAt, {kClick},
       [](InputTest&, const RadioState& s) { EXPECT_EQ(s.entry, ""); }},
      {"display drops an open entry", [](InputTest&, RadioState& s) { s.entry = "14"; }, kDisplayAt, kDisplayAt,
       {kClick}, [](InputTest&, const RadioState& s) { EXPECT_EQ(s.entry, std::nullopt); }},
      {"display while checking access", [](InputTest&, RadioState& s) { s.session_status = SessionStatus::checking(); },
       kDisplayAt, kDisplayAt, {}, [](InputTest&, const RadioState& s) { EXPECT_EQ(s.entry, std::nullopt); }},
      {"display with the radio off drags the window", [](InputTest&, RadioState& s) { s.powered = false; },
       kDisplayAt, kDisplayAt, {Effect::of(EffectKind::StartWindowDrag)},
       [](InputTest&, const RadioState& s) { EXPECT_EQ(s.entry, std::nullopt); }},
      {"sign in", [](InputTest&, RadioState& s) { s.session_status = SessionStatus::signed_out(); }, kSessionAt,
       kSessionAt, {Effect::of(EffectKind::StartSignIn)}, unchanged},
      {"cancel the sign-in", [](InputTest&, RadioState& s) { s.session_status = SessionStatus::signing_in(); },
       kSessionAt, kSessionAt, {Effect::of(EffectKind::CancelSignIn)}, unchanged},
      {"try another account", [](InputTest&, RadioState& s) { s.session_status = SessionStatus::denied("banned"); },
       kSessionAt, kSessionAt, {Effect::of(EffectKind::SignOut), Effect::of(EffectKind::StartSignIn)}, unchanged},
      {"menu row", [](InputTest&, RadioState& s) { s.menu = 0; }, row_at(5), row_at(5), {kClick, kApplyAudio},
       [](InputTest&, const RadioState& s) { EXPECT_FALSE(s.settings.noise_suppression); }},
      {"menu row released on another row", [](InputTest&, RadioState& s) { s.menu = 0; }, row_at(5), row_at(4), {},
       [](InputTest&, const RadioState& s) { EXPECT_TRUE(s.settings.noise_suppression); }},
      {"update banner", [](InputTest&, RadioState& s) { s.update_state = UpdateState::available("2.0.0", ""); },
       kBannerAt, kBannerAt, {kClick, Effect::of(EffectKind::StartUpdate)},
       [](InputTest&, const RadioState& s) { EXPECT_EQ(s.update_state, UpdateState::downloading(0.0f, "2.0.0")); }},
      {"panel drags the window", nothing, kPanelAt, kPanelAt, {Effect::of(EffectKind::StartWindowDrag)}, unchanged},
      {"transmit press", nothing, kTransmitAt, kTransmitAt, {Effect::set_transmit(true)}, unchanged},
      {"transmit released outside the window",
       [](InputTest&, RadioState& s) { s.transmit_held = true; },  // as the press's SetTransmit leaves it
       kTransmitAt, kOutside, {Effect::set_transmit(true), Effect::set_transmit(false)}, unchanged},
      {"released outside every zone", nothing, kModeAt, kOutside, {}, unchanged},
  };
  // Cases share one state, so each starts from default settings, powered and online, with no menu,
  // entry, flash, scan, retune or held transmit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RadioState& s = state();
    s.settings = service::Settings{};
    s.powered = true;
    s.session_status = SessionStatus::online();
    s.update_state = UpdateState::idle();
    s.menu = std::nullopt;
    s.entry = std::nullopt;
    s.flash_message = std::nullopt;
    s.scan_next_hop = std::nullopt;
    s.retune_at = std::nullopt;
    s.transmit_held = false;
    c.before(*this, s);
    EXPECT_EQ(click(c.press, c.release), c.effects);
    // Whatever the zone, the release leaves no press pending.
    EXPECT_EQ(s.pressed, std::nullopt);
    c.check(*this, s);
  }
}

// A right press acts at once and leaves no press open. On a memory it stores the current
// frequency. On step and tone it steps back, wrapping from step 0 to 5 and from the default tone
// to 49. On a menu row it applies that row's item one step back and moves the cursor there. Power
// and panel take the press with no effect, while the border outside the panel gives no value at
// all.
TEST_F(InputTest, RightClicksStepBackOrStore) {
  auto right = [&](Point at) { return mouse_down(state(), at.x, at.y, true, false); };
  state().settings.hz = 145'500'000;
  // 145.5 MHz is stored in slot 1 with no second field, and the success beep replaces the click.
  EXPECT_EQ(right(memory_at(1)), Effects{Effect::play(CueId::SuccessBeep)});
  EXPECT_EQ(state().settings.memories[1], (service::Memory{145'500'000, std::nullopt}));
  EXPECT_EQ(flash(), "M2 GUARDADA");

  state().settings.step = 0;
  EXPECT_EQ(right(kStepAt), Effects{kClick});
  EXPECT_EQ(state().settings.step, 5u);
  EXPECT_EQ(flash(), "PASO 1M");

  EXPECT_EQ(right(kToneAt), Effects{kClick});
  EXPECT_EQ(state().settings.tone, 49);
  EXPECT_EQ(flash(), "TONO 254.1");

  state().menu = 0;
  // With the cursor at 0 the visible rows start at item 0, so row 3 is item 3.
  EXPECT_EQ(right(row_at(3)), (Effects{kClick, kApplyAudio}));  // MICRÓFONO, one back
  EXPECT_EQ(state().menu, 3u);

  EXPECT_EQ(right(kPowerAt), Effects{});
  EXPECT_EQ(right(kPanelAt), Effects{});
  EXPECT_EQ(right({2, 2}), std::nullopt);  // the border outside the panel
  EXPECT_EQ(state().pressed, std::nullopt);
  // The ignored right press on Power left the radio on.
  EXPECT_TRUE(state().powered);
}

TEST_F(InputTest, ShiftClickOnAMemoryStoresIt) {
  const Point m2 = memory_at(1);
  // Shift with a left press stores the default 146.52 MHz into slot 1 at once, so no press is left
  // waiting for a release.
  EXPECT_EQ(mouse_down(state(), m2.x, m2.y, false, true), Effects{Effect::play(CueId::SuccessBeep)});
  EXPECT_EQ(state().pressed, std::nullopt);
  EXPECT_EQ(state().settings.memories[1], (service::Memory{146'520'000, std::nullopt}));
  EXPECT_EQ(mouse_up(state(), m2.x, m2.y, fixed_devices()), Effects{});  // no recall on the release
}

struct WheelCase {
  const char* name;
  std::function<void(RadioState&)> before;
  Point at;
  float lines;
  bool shift;
  // No value means the wheel event was not taken; an empty list means it was taken with no effect.
  std::optional<Effects> effects;
  std::function<void(const RadioState&)> check;
};

TEST_F(InputTest, WheelPerZone) {
  const auto nothing = [](RadioState&) {};
  const auto hz_is = [](std::uint64_t hz) { return [hz](const RadioState& s) { EXPECT_EQ(s.settings.hz, hz); }; };
  const auto volume_is = [](float v) {
    return [v](const RadioState& s) { EXPECT_NEAR(s.settings.volume, v, 1e-6f); };
  };
  // Wheel lines move settings without wrapping: step stops at index 0 and volume at 0 and 1.5, and
  // a move that changes nothing returns an empty list. A volume notch adds 1.5 × 8 / 270, eight
  // degrees of a 270-degree sweep that covers 0 to 1.5. Over the dial, display, panel or outside
  // every zone the wheel tunes 5 kHz per line, or 1 MHz with shift: 146.52 + 1 = 147.52 MHz. Tone
  // at −2.5 lines lands on 49, like one right click back.
  const std::vector<WheelCase> cases = {
      {"step up", nothing, kStepAt, 1, false, Effects{kBigTick},
       [](const RadioState& s) { EXPECT_EQ(s.settings.step, 2u); }},
      {"step down stops at 1k", [](RadioState& s) { s.settings.step = 0; }, kStepAt, -1, false, Effects{},
       [](const RadioState& s) { EXPECT_EQ(s.settings.step, 0u); }},
      {"tone", nothing, kToneAt, -2.5f, false, Effects{kSmallTick},
       [](const RadioState& s) { EXPECT_EQ(s.settings.tone, 49); }},
      {"volume up one notch", nothing, kVolumeAt, 1, false, Effects{kApplyAudio}, volume_is(0.8f + 1.5f * 8 / 270)},
      {"volume at the top", [](RadioState& s) { s.settings.volume = 1.5f; }, kVolumeAt, 1, false, Effects{},
       volume_is(1.5f)},
      {"volume down at the bottom", [](RadioState& s) { s.settings.volume = 0.0f; }, kVolumeAt, -1, false, Effects{},
       volume_is(0.0f)},
      {"dial", nothing, kDialAt, 1, false, Effects{kSmallTick}, hz_is(146'525'000)},
      {"dial with shift", nothing, kDialAt, -1, true, Effects{kBigTick}, hz_is(145'520'000)},
      {"squelch", nothing, kSquelchAt, 1, false, Effects{kBigTick, kApplyAudio},
       [](const RadioState& s) { EXPECT_EQ(s.settings.squelch, 3); }},
      {"menu row", [](RadioState& s) { s.menu = 8; }, row_at(5), 1, false,  // rows 3..8 show
       Effects{kClick, Effect::of(EffectKind::ApplyOnTop)},
       [](const RadioState& s) { EXPECT_TRUE(s.settings.on_top); }},
      {"display tunes", nothing, kDisplayAt, 1, false, Effects{kSmallTick}, hz_is(146'525'000)},
      {"panel tunes 1 MHz with shift", nothing, kPanelAt, 1, true, Effects{kBigTick}, hz_is(147'520'000)},
      {"outside any zone tunes", nothing, {2, 2}, -1, false, Effects{kSmallTick}, hz_is(146'515'000)},
      {"menu open: the cursor moves", [](RadioState& s) { s.menu = 0; }, kPanelAt, -1, false, Effects{kSmallTick},
       [](const RadioState& s) {
         // With the menu open the wheel moves the cursor, not the frequency: down from item 0 it
         // wraps to item 10, the last of 11.
         EXPECT_EQ(s.menu, 10u);
         EXPECT_EQ(s.settings.hz, 146'520'000u);
       }},
      {"signed out: nothing", [](RadioState& s) { s.session_status = SessionStatus::signed_out(); }, kPanelAt, 1,
       false, Effects{}, hz_is(146'520'000)},
      {"no vertical movement", nothing, kDialAt, 0, false, std::nullopt, hz_is(146'520'000)},
  };
  // Only settings, session and menu vary here, so only those are reset before each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RadioState& s = state();
    s.settings = service::Settings{};
    s.session_status = SessionStatus::online();
    s.menu = std::nullopt;
    c.before(s);
    // A zero-line event is the only case that returns no value.
    EXPECT_EQ(scroll_wheel(s, c.lines, c.at.x, c.at.y, c.shift), c.effects);
    c.check(s);
  }
}

// Arrows tune 5 kHz, and Shift with an arrow or the Page keys tune 1 MHz, so shift-left gives
// 146.52 − 1 = 145.52 MHz. Enter and Escape act on an open menu, and Escape also drops an open
// entry. Digits start an entry only with the menu closed and a session that is not signed out.
// Keys that are not taken return no value, including arrows while an entry is open and a lone
// decimal point.
TEST_F(InputTest, Keys) {
  struct KeyCase {
    const char* key;
    bool shift;
    std::function<void(RadioState&)> before;
    std::optional<Effects> effects;
    std::function<void(const RadioState&)> check;
  };
  const auto nothing = [](RadioState&) {};
  const auto hz_is = [](std::uint64_t hz) { return [hz](const RadioState& s) { EXPECT_EQ(s.settings.hz, hz); }; };
  const auto menu_open = [](RadioState& s) { s.menu = 2; };
  const std::vector<KeyCase> cases = {
      {"up", false, nothing, Effects{kSmallTick}, hz_is(146'525'000)},
      {"right", false, nothing, Effects{kSmallTick}, hz_is(146'525'000)},
      {"down", false, nothing, Effects{kSmallTick}, hz_is(146'515'000)},
      {"left", true, nothing, Effects{kBigTick}, hz_is(145'520'000)},
      {"pageup", false, nothing, Effects{kBigTick}, hz_is(147'520'000)},
      {"pagedown", false, nothing, Effects{kBigTick}, hz_is(145'520'000)},
      {"enter", false, menu_open, Effects{kClick, kApplyAudio},
       [](const RadioState& s) { EXPECT_FLOAT_EQ(s.settings.vox, 0.4f); }},
      {"enter", false, nothing, std::nullopt, hz_is(146'520'000)},
      {"escape", false, menu_open, Effects{kClick}, [](const RadioState& s) { EXPECT_EQ(s.menu, std::nullopt); }},
      {"escape", false, nothing, std::nullopt, [](const RadioState& s) { EXPECT_EQ(s.entry, std::nullopt); }},
      {"escape", false, [](RadioState& s) { s.entry = "14"; }, Effects{kSmallTick},
       [](const RadioState& s) { EXPECT_EQ(s.entry, std::nullopt); }},
      {"1", false, nothing, Effects{kSmallTick}, [](const RadioState& s) { EXPECT_EQ(s.entry, "1"); }},
      {"1", false, menu_open, std::nullopt, [](const RadioState& s) { EXPECT_EQ(s.entry, std::nullopt); }},
      {"1", false, [](RadioState& s) { s.session_status = SessionStatus::signed_out(); }, std::nullopt,
       [](const RadioState& s) { EXPECT_EQ(s.entry, std::nullopt); }},
      {".", false, nothing, std::nullopt, [](const RadioState& s) { EXPECT_EQ(s.entry, std::nullopt); }},
      {"up", false, [](RadioState& s) { s.entry = "14"; }, std::nullopt,
       [](const RadioState& s) {
         EXPECT_EQ(s.entry, "14");
         EXPECT_EQ(s.settings.hz, 146'520'000u);
       }},
      {"up", false, menu_open, Effects{kSmallTick}, [](const RadioState& s) { EXPECT_EQ(s.menu, 3u); }},
  };
  // The same key appears in several cases, so the key name plus the case order identify a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    RadioState& s = state();
    s.settings = service::Settings{};
    s.session_status = SessionStatus::online();
    s.menu = std::nullopt;
    s.entry = std::nullopt;
    c.before(s);
    // Shift is passed separately from the key name, as the handler takes it.
    EXPECT_EQ(key_down(s, c.key, c.shift), c.effects);
    c.check(s);
  }
}

// A pointer position on a circle around the dial's centre, `degrees` clockwise from up.
Point around_dial(float degrees) {
  const float a = degrees * 3.14159265f / 180.0f;
  // Sine for x and negative cosine for y, because screen y grows downward: 0 degrees is straight
  // up and 90 is to the right, 60 px from the dial's centre.
  return {kDialAt.x + 60.0f * std::sin(a), kDialAt.y - 60.0f * std::cos(a)};
}

// A drag turns the dial in 10-degree detents, one 5 kHz step each, and keeps the leftover angle in
// grab->remainder.
TEST_F(InputTest, DraggingTheDialTurnsWholeDetentsAndKeepsTheRest) {
  const Point start = around_dial(0);
  ASSERT_EQ(mouse_down(state(), start.x, start.y, false, false), Effects{});
  ASSERT_TRUE(state().grab);
  // The press records the dial's centre, 700,150, as the pivot for later angles.
  EXPECT_EQ(state().grab->centre_x, 700);
  EXPECT_EQ(state().grab->centre_y, 150);

  advance(10ms);
  const Point turned = around_dial(25);
  // From 0 to 25 degrees is two whole detents and 5 degrees over. The frequency rises 10 kHz, but
  // the drag event yields a single tick.
  EXPECT_EQ(knob_drag(state(), turned.x, turned.y), (Effects{kSmallTick}));
  EXPECT_EQ(state().settings.hz, 146'530'000u);  // two 5 kHz steps
  EXPECT_NEAR(state().grab->remainder, 5.0f * 3.14159265f / 180.0f, 1e-5f);

  advance(10ms);
  const Point back = around_dial(20);
  // Back to 20 degrees subtracts 5 degrees, emptying the remainder with no step and no tick.
  EXPECT_EQ(knob_drag(state(), back.x, back.y), Effects{});
  EXPECT_EQ(state().settings.hz, 146'530'000u);
  EXPECT_NEAR(state().grab->remainder, 0.0f, 1e-5f);

  // Across straight down the angle wraps instead of jumping a full turn.
  state().grab->angle = 3.1f;
  state().grab->remainder = 0.0f;
  const Point past = around_dial(-178.0f);
  EXPECT_EQ(knob_drag(state(), past.x, past.y), Effects{});
  EXPECT_NEAR(state().grab->remainder, 3.1415927f * (182.0f / 180.0f) - 3.1f, 1e-4f);

  // Release ends the grab; a later drag with no grab returns no value.
  EXPECT_EQ(mouse_up(state(), back.x, back.y, fixed_devices()), Effects{});
  EXPECT_EQ(state().grab, std::nullopt);
  EXPECT_EQ(knob_drag(state(), start.x, start.y), std::nullopt);
}

TEST_F(InputTest, DraggingTheVolumeKnobTurnsItContinuously) {
  const Point top{kVolumeAt.x, kVolumeAt.y - 20};
  ASSERT_EQ(mouse_down(state(), top.x, top.y, false, false), Effects{});
  advance(16ms);
  const float a = 27.0f * 3.14159265f / 180.0f;
  // A 27-degree turn from straight up, 20 px from the volume knob's centre.
  EXPECT_EQ(knob_drag(state(), kVolumeAt.x + 20 * std::sin(a), kVolumeAt.y - 20 * std::cos(a)), Effects{kApplyAudio});
  // Volume has no detents: 1.5 × 27 / 270 = 0.15 is added to the default 0.8, and audio is applied
  // at once.
  EXPECT_NEAR(state().settings.volume, 0.8f + 0.15f, 1e-5f);
}

// On release, a dial grab's recorded velocity becomes the fling speed only if the last move was
// recent and fast enough. 10 and 79 ms after the move qualify and 100 ms does not; 12 rad/s flings
// and 7 does not. Speeds are clamped to ±40 rad/s, and the squelch knob never flings.
TEST_F(InputTest, ReleasingAFastDialStartsAFling) {
  struct FlingCase {
    const char* name;
    Knob knob;
    float velocity;
    std::chrono::milliseconds since_move;
    float fling;
  };
  const std::vector<FlingCase> cases = {
      {"12 rad/s just released", Knob::Dial, 12.0f, 10ms, 12.0f},
      {"60 rad/s is clamped", Knob::Dial, 60.0f, 10ms, 40.0f},
      {"-60 rad/s is clamped", Knob::Dial, -60.0f, 79ms, -40.0f},
      {"released 100 ms after the last move", Knob::Dial, 12.0f, 100ms, 0.0f},
      {"7 rad/s is too slow", Knob::Dial, 7.0f, 10ms, 0.0f},
      {"the squelch knob never flings", Knob::Squelch, 30.0f, 10ms, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state().dial_velocity = 0.0f;
    state().fling_angle = 0.5f;
    // The grab's last move is stamped now, at the dial's centre with zero angle and remainder; the
    // clock then advances by the case's delay before the release.
    state().grab = KnobGrab{now(), 700, 150, 0.0f, 0.0f, c.velocity, c.knob};
    advance(c.since_move);
    EXPECT_EQ(mouse_up(state(), 700, 100, fixed_devices()), Effects{});
    EXPECT_EQ(state().dial_velocity, c.fling);
    // A fling restarts fling_angle at 0; without one, both fields keep their values.
    EXPECT_EQ(state().fling_angle, c.fling != 0.0f ? 0.0f : 0.5f);
  }
  // A clock that reads earlier than the last move counts as no time passed.
  state().grab = KnobGrab{now() + 1s, 700, 150, 0.0f, 0.0f, 12.0f, Knob::Dial};
  mouse_up(state(), 700, 100, fixed_devices());
  // The last move is 1 s in the future, so the elapsed time counts as zero and 12 rad/s still
  // flings.
  EXPECT_EQ(state().dial_velocity, 12.0f);
}

TEST_F(InputTest, PressingADialStopsItsFling) {
  state().dial_velocity = 20.0f;
  // 50 px above the dial's centre is still on the dial, so this press grabs it.
  ASSERT_EQ(mouse_down(state(), kDialAt.x, kDialAt.y - 50, false, false), Effects{});
  // The new grab zeroes the fling in progress.
  EXPECT_EQ(state().dial_velocity, 0.0f);
}

// A press stays open, waiting for its release, exactly while a release would end something.
TEST_F(InputTest, ALeftPressIsOpenUntilItsRelease) {
  struct Case {
    const char* name;
    Point at;
    bool opens;
  };
  // Presses on a button, a memory, a knob or transmit stay open until any release, even one
  // outside the window; a press on nothing opens nothing.
  const Case cases[] = {
      {"button", kStepAt, true},       {"memory", memory_at(1), true},
      {"dial", kDialAt, true},         {"transmit", kTransmitAt, true},
      {"outside every zone", kOutside, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)mouse_down(state(), c.at.x, c.at.y, false, false);
    EXPECT_EQ(left_press_open(state()), c.opens);
    (void)mouse_up(state(), kOutside.x, kOutside.y, fixed_devices());
    EXPECT_FALSE(left_press_open(state()));
  }
  // Transmitting from the button lasts until a release, whatever else was let go.
  state().transmit_held = true;
  // No press is pending here, yet a held transmit still counts as open.
  EXPECT_TRUE(left_press_open(state()));
}

// The global key hook hears every release of the left button, also one that went to another
// window; an open press counts as released once a release after it was heard. Times are the
// X server's (ms), which wrap.
TEST_F(InputTest, AReleaseHeardAfterTheOpenPressReleasesIt) {
  struct Case {
    const char* name;
    Point at;
    std::optional<std::uint32_t> pressed_at;
    std::vector<std::uint32_t> heard;  // in arrival order
    bool released;
  };
  // Only a release strictly later than the press counts, and once one has counted, an older
  // release heard afterwards does not undo it. Across the wrap, 5 is 21 ms after 0xFFFFFFF0 modulo
  // 2^32. A press without a time, or no open press at all, is never released this way.
  const Case cases[] = {
      {"nothing heard", kTransmitAt, 1000, {}, false},
      {"a release before the press", kTransmitAt, 1000, {999}, false},
      {"a release in the press's millisecond", kTransmitAt, 1000, {1000}, false},
      {"a release after the press", kTransmitAt, 1000, {1001}, true},
      {"an older release heard last", kTransmitAt, 1000, {1001, 998}, true},
      {"a knob's press", kDialAt, 1000, {1200}, true},
      {"across the wrap of the server's clock", kStepAt, 0xFFFFFFF0u, {5}, true},
      {"a press whose time is unknown", kTransmitAt, std::nullopt, {1001}, false},
      {"no press open", kOutside, 1000, {1001}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().left_released_at = std::nullopt;
    (void)mouse_down(state(), c.at.x, c.at.y, false, false, c.pressed_at);
    // Heard releases are fed in arrival order before the check.
    for (std::uint32_t time : c.heard) hear_left_release(state(), time);
    EXPECT_EQ(left_release_heard(state()), c.released);
    (void)mouse_up(state(), kOutside.x, kOutside.y, fixed_devices());
    // The release ends the press, so nothing heard before it carries over to the next case.
    EXPECT_FALSE(left_release_heard(state()));
  }
  // The next press without a time of its own is not ended by the release heard for the last.
  hear_left_release(state(), 5000);
  (void)mouse_down(state(), kTransmitAt.x, kTransmitAt.y, false, false, 4000);
  (void)mouse_up(state(), kOutside.x, kOutside.y, fixed_devices());
  (void)mouse_down(state(), kTransmitAt.x, kTransmitAt.y, false, false);
  // The release at 5000 came after the press at 4000, which has ended; the new untimed press must
  // not inherit it.
  EXPECT_FALSE(left_release_heard(state()));
}

}  // namespace
}  // namespace mv::panel
