/*
 * Tests the panel menu and the typed frequency entry, both of which change RadioState and return
 * the Effects they ask for. Menu items are numbered 0 to 10. While an update is known, kUpdateItem
 * takes row 0 and every other item moves down one row. menu_adjust changes the setting at a row by
 * a step d and returns a click plus the effect that applies the change. TypedEntryTest drives
 * typed_entry_key with key names and checks the entry text, the tuned frequency, the flash and the
 * retune time.
 */
#include "panel/menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "panel/typed_entry.h"

namespace mv::panel {
namespace {

using namespace std::chrono_literals;
using voice::CueId;
// Expected effects, built once so each case can list them by name.
const Effect kClick = Effect::play(CueId::ButtonClick);
const Effect kTick = Effect::dial_tick(false);
const Effect kError = Effect::play(CueId::ErrorBeep);
const Effect kApplyAudio = Effect::of(EffectKind::ApplyAudio);

class MenuTest : public testing::InputFixture {};

// There are eleven rows with no update. A failed update counts as known and adds the update row at
// 0, so old rows 0 to 10 are found at 1 to 11, and 12 is past the end.
TEST_F(MenuTest, TheUpdateItemComesFirstWhileAnUpdateIsKnown) {
  EXPECT_EQ(menu_count(state()), 11u);
  EXPECT_EQ(menu_item_at(state(), 0), 0u);
  EXPECT_EQ(menu_item_at(state(), 10), 10u);
  EXPECT_EQ(menu_item_at(state(), 11), std::nullopt);
  state().update_state = UpdateState::failed("2.0.0", "network");
  EXPECT_EQ(menu_count(state()), 12u);
  EXPECT_EQ(menu_item_at(state(), 0), kUpdateItem);
  EXPECT_EQ(menu_item_at(state(), 1), 0u);
  EXPECT_EQ(menu_item_at(state(), 11), 10u);
  EXPECT_EQ(menu_item_at(state(), 12), std::nullopt);
}

// Toggling a closed menu opens it on row 0, and toggling an open row closes it. Both turn off a
// pending key capture and play one click.
TEST_F(MenuTest, ToggleOpensOnTheFirstRowClosesAndEndsAKeyCapture) {
  state().key_capture = true;
  EXPECT_EQ(toggle_menu(state()), Effects{kClick});
  EXPECT_EQ(state().menu, 0u);
  EXPECT_FALSE(state().key_capture);
  state().menu = 7;
  state().key_capture = true;
  EXPECT_EQ(toggle_menu(state()), Effects{kClick});
  EXPECT_EQ(state().menu, std::nullopt);
  EXPECT_FALSE(state().key_capture);
}

// One menu_adjust case. before sets up the state, position and d are the call's arguments, effects
// is the expected return value, and check inspects the state afterwards.
struct AdjustCase {
  const char* name;
  std::function<void(RadioState&)> before;
  std::size_t position;
  // The step's sign moves levels and device choices up or down. Switches and MODO flip whatever
  // the sign, as the -1 cases show.
  std::int64_t d;
  Effects effects;
  std::function<void(const RadioState&)> check;
};

TEST_F(MenuTest, EachItemsAction) {
  using service::Mode;
  const std::vector<std::string> devices = {"A", "B"};
  // Builders for before and check lambdas. Each captures its argument by value, so every case
  // keeps its own.
  const auto input_is = [](std::optional<std::string> want) {
    return [want](const RadioState& s) { EXPECT_EQ(s.settings.input, want); };
  };
  // Offers the devices A and B with the given selection, where nullopt stands for the default
  // device.
  const auto with_input = [devices](std::optional<std::string> input) {
    return [devices, input](RadioState& s) {
      s.input_devices = devices;
      s.settings.input = input;
    };
  };
  const auto vox = [](float v) { return [v](RadioState& s) { s.settings.vox = v; }; };
  const auto vox_is = [](float v) { return [v](const RadioState& s) { EXPECT_FLOAT_EQ(s.settings.vox, v); }; };
  const auto nothing = [](RadioState&) {};
  // The VOX cases step by 0.05 and wrap between 0.00 and 1.00. An off-grid value is rounded before
  // the step: 0.33 rounds to 0.35, then one step up gives 0.40. Input choices cycle through
  // default, A and B, so B plus one wraps to the default and the default minus one gives B. The
  // effects volume moves by 0.1 from 0.7 and is clamped at 0 and 1 rather than wrapping.
  const std::vector<AdjustCase> cases = {
      {"MODO switches to VOX", nothing, 0, 1, {kClick, kApplyAudio},
       [](const RadioState& s) { EXPECT_EQ(s.settings.mode, Mode::Vox); }},
      {"MODO ignores the sign", [](RadioState& s) { s.settings.mode = Mode::Vox; }, 0, -1, {kClick, kApplyAudio},
       [](const RadioState& s) { EXPECT_EQ(s.settings.mode, Mode::Ptt); }},
      {"TECLA PTT starts a key capture", nothing, 1, 1, {kClick},
       [](const RadioState& s) { EXPECT_TRUE(s.key_capture); }},
      {"TECLA PTT ends a key capture", [](RadioState& s) { s.key_capture = true; }, 1, -1, {kClick},
       [](const RadioState& s) { EXPECT_FALSE(s.key_capture); }},
      {"SENSIB. VOX 0.35 up", vox(0.35f), 2, 1, {kClick, kApplyAudio}, vox_is(0.40f)},
      {"SENSIB. VOX wraps from 1.00 to 0.00", vox(1.0f), 2, 1, {kClick, kApplyAudio}, vox_is(0.0f)},
      {"SENSIB. VOX wraps from 0.00 to 1.00", vox(0.0f), 2, -1, {kClick, kApplyAudio}, vox_is(1.0f)},
      {"SENSIB. VOX off the grid rounds first", vox(0.33f), 2, 1, {kClick, kApplyAudio}, vox_is(0.40f)},
      {"MICRÓFONO from B to the default", with_input("B"), 3, 1, {kClick, kApplyAudio}, input_is(std::nullopt)},
      {"MICRÓFONO from the default to A", with_input(std::nullopt), 3, 1, {kClick, kApplyAudio}, input_is("A")},
      {"MICRÓFONO back from the default to B", with_input(std::nullopt), 3, -1, {kClick, kApplyAudio},
       input_is("B")},
      {"MICRÓFONO: a vanished device counts as the default", with_input("gone"), 3, 1, {kClick, kApplyAudio},
       input_is("A")},
      {"MICRÓFONO without devices stays the default",
       [](RadioState& s) { s.settings.input = "gone"; }, 3, 1, {kClick, kApplyAudio}, input_is(std::nullopt)},
      {"ALTAVOZ cycles the output devices",
       [](RadioState& s) { s.output_devices = {"speakers", "headset"}; }, 4, -1, {kClick, kApplyAudio},
       [](const RadioState& s) {
         // Changing the output must leave the input selection at its default.
         EXPECT_EQ(s.settings.output, "headset");
         EXPECT_EQ(s.settings.input, std::nullopt);
       }},
      {"SUPRESIÓN RUIDO switches", nothing, 5, -1, {kClick, kApplyAudio},
       [](const RadioState& s) {
         // Only noise suppression flips; echo cancellation keeps its default value of true.
         EXPECT_FALSE(s.settings.noise_suppression);
         EXPECT_TRUE(s.settings.echo_cancellation);
       }},
      {"PITIDO FINAL switches", nothing, 6, 1, {kClick, kApplyAudio},
       [](const RadioState& s) { EXPECT_FALSE(s.settings.roger); }},
      {"VOL. EFECTOS at 1.0 stays 1.0", [](RadioState& s) { s.settings.sfx_volume = 1.0f; }, 7, 1,
       {kClick, kApplyAudio}, [](const RadioState& s) { EXPECT_FLOAT_EQ(s.settings.sfx_volume, 1.0f); }},
      {"VOL. EFECTOS down from 0.7", nothing, 7, -1, {kClick, kApplyAudio},
       [](const RadioState& s) { EXPECT_FLOAT_EQ(s.settings.sfx_volume, 0.6f); }},
      {"VOL. EFECTOS at 0 stays 0", [](RadioState& s) { s.settings.sfx_volume = 0.0f; }, 7, -1,
       {kClick, kApplyAudio}, [](const RadioState& s) { EXPECT_FLOAT_EQ(s.settings.sfx_volume, 0.0f); }},
      {"SIEMPRE ENCIMA switches", nothing, 8, 1, {kClick, Effect::of(EffectKind::ApplyOnTop)},
       [](const RadioState& s) { EXPECT_TRUE(s.settings.on_top); }},
      {"CERRAR SESIÓN closes the menu and signs out", nothing, 9, 1, {kClick, Effect::of(EffectKind::SignOut)},
       [](const RadioState& s) { EXPECT_EQ(s.menu, std::nullopt); }},
      {"VOLVER only closes the menu", nothing, 10, 1, {kClick},
       [](const RadioState& s) { EXPECT_EQ(s.menu, std::nullopt); }},
      {"ACTUALIZAR RADIO starts the download",
       [](RadioState& s) { s.update_state = UpdateState::available("2.1.0", "notes"); }, 0, 1,
       {kClick, Effect::of(EffectKind::StartUpdate)},
       [](const RadioState& s) { EXPECT_EQ(s.update_state, UpdateState::downloading(0.0f, "2.1.0")); }},
      {"ACTUALIZAR RADIO retries after a failure",
       [](RadioState& s) { s.update_state = UpdateState::failed("2.1.0", "bad signature"); }, 0, -1,
       {kClick, Effect::of(EffectKind::StartUpdate)},
       [](const RadioState& s) { EXPECT_EQ(s.update_state, UpdateState::downloading(0.0f, "2.1.0")); }},
      {"ACTUALIZAR RADIO while downloading does nothing",
       [](RadioState& s) { s.update_state = UpdateState::downloading(0.5f, "2.1.0"); }, 0, 1, {},
       [](const RadioState& s) { EXPECT_EQ(s.update_state, UpdateState::downloading(0.5f, "2.1.0")); }},
      {"ACTUALIZAR RADIO while installing does nothing",
       [](RadioState& s) { s.update_state = UpdateState::installing("2.1.0"); }, 0, 1, {},
       [](const RadioState& s) { EXPECT_EQ(s.update_state, UpdateState::installing("2.1.0")); }},
      {"MODO moves to position 1 while an update shows",
       [](RadioState& s) { s.update_state = UpdateState::available("2.1.0", ""); }, 1, 1, {kClick, kApplyAudio},
       [](const RadioState& s) {
         // With the update row at 0, MODO sits at position 1, and the menu stays on that position.
         EXPECT_EQ(s.settings.mode, Mode::Vox);
         EXPECT_EQ(s.menu, 1u);
       }},
      {"a position beyond the list does nothing", nothing, 11, 1, {},
       [](const RadioState& s) { EXPECT_EQ(s.settings, service::Settings{}); }},
  };
  // Every case resets all the fields that any case touches, so no case inherits state from the one
  // before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RadioState& s = state();
    s.settings = service::Settings{};
    s.update_state = UpdateState::idle();
    s.key_capture = false;
    s.input_devices.clear();
    s.output_devices.clear();
    s.menu = std::nullopt;
    c.before(s);
    EXPECT_EQ(menu_adjust(s, c.position, c.d), c.effects);
    c.check(s);
    // Each case that acts leaves the menu on the row it adjusted. The exceptions are CERRAR SESIÓN
    // and VOLVER at 9 and 10, which close the menu. Cases that return no effects change nothing
    // and are skipped.
    if (c.position != 9 && c.position != 10 && !c.effects.empty()) {
      EXPECT_EQ(s.menu, c.position);
    }
  }
}

class TypedEntryTest : public testing::InputFixture {
 protected:
  // Presses each key in order and joins their effects, so a whole sequence can be compared in one
  // check.
  Effects type(std::initializer_list<const char*> keys) {
    Effects all;
    for (const char* key : keys) {
      const Effects one = typed_entry_key(state(), key);
      all.insert(all.end(), one.begin(), one.end());
    }
    return all;
  }
};

// The comma is taken as a decimal point, so the keys give 146.52, which tunes to 146 520 000 Hz.
// Enter closes the entry, stops the running scan, flashes the frequency to four decimals and
// schedules the retune 320 ms later.
TEST_F(TypedEntryTest, EnterTunesToATypedFrequency) {
  state().entry = "";
  state().scan_next_hop = now() + 1s;
  EXPECT_EQ(type({"1", "4", "6", ",", "5", "2"}), Effects(6, kTick));
  EXPECT_EQ(state().entry, "146.52");
  EXPECT_EQ(typed_entry_key(state(), "enter"), Effects{kClick});
  EXPECT_EQ(state().settings.hz, 146'520'000u);
  EXPECT_EQ(state().entry, std::nullopt);
  EXPECT_EQ(flash(), "146.5200 MHz");
  EXPECT_FALSE(state().scanning());
  EXPECT_EQ(state().retune_at, now() + 320ms);
}

// 9999 is above 3000 MHz, 29.9999 is below 30 MHz, and the empty text, the lone point and the text
// with two points do not parse. Each ends the entry with an error beep and keeps the old
// frequency, with no retune scheduled.
TEST_F(TypedEntryTest, AFrequencyOutsideTheBandIsRefused) {
  for (const auto& text : {"9999", "29.9999", "", ".", "1.2.3"}) {
    SCOPED_TRACE(text);
    state().settings.hz = 145'000'000;
    state().entry = text;
    EXPECT_EQ(typed_entry_key(state(), "enter"), Effects{kError});
    EXPECT_EQ(state().settings.hz, 145'000'000u);
    EXPECT_EQ(state().entry, std::nullopt);
    EXPECT_EQ(flash(), "FUERA DE BANDA (30–3000 MHz)");
    EXPECT_EQ(state().retune_at, std::nullopt);
  }
}

// Twelve digits give twelve ticks, but the entry stops growing at eleven characters, so the final
// 2 is dropped.
TEST_F(TypedEntryTest, TheEntryKeepsElevenCharactersAndEveryKeyClicks) {
  state().entry = "";
  EXPECT_EQ(type({"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "1", "2"}), Effects(12, kTick));
  EXPECT_EQ(state().entry, "12345678901");
}

// Backspace on an empty entry still ticks. Letters, arrows and space return no effects and leave
// the text as it was. Escape closes the entry with a tick, and once closed, typed_entry_key
// ignores every key, digits and enter included.
TEST_F(TypedEntryTest, EditingKeys) {
  state().entry = "";
  EXPECT_EQ(typed_entry_key(state(), "backspace"), Effects{kTick});
  EXPECT_EQ(state().entry, "");
  type({"4", "3", "3"});
  EXPECT_EQ(typed_entry_key(state(), "backspace"), Effects{kTick});
  EXPECT_EQ(state().entry, "43");
  EXPECT_EQ(typed_entry_key(state(), "a"), Effects{});
  EXPECT_EQ(typed_entry_key(state(), "up"), Effects{});
  EXPECT_EQ(typed_entry_key(state(), "space"), Effects{});
  EXPECT_EQ(state().entry, "43");
  EXPECT_EQ(typed_entry_key(state(), "escape"), Effects{kTick});
  EXPECT_EQ(state().entry, std::nullopt);
  EXPECT_EQ(typed_entry_key(state(), "4"), Effects{});
  EXPECT_EQ(typed_entry_key(state(), "enter"), Effects{});
  EXPECT_EQ(state().entry, std::nullopt);
}

}  // namespace
}  // namespace mv::panel
