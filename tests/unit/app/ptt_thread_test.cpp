#include "app/ptt_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using mv::app::KeyEvent;
using mv::panel::PttConfig;
using mv::app::PttMatcher;
using mv::app::PttStep;
using mv::panel::PttKey;

KeyEvent down(std::string name) { return {std::move(name), true}; }
KeyEvent up(std::string name) { return {std::move(name), false}; }

PttStep keys(bool pressed, std::string name) { return {.set_ptt = pressed, .to_panel = PttKey{name, pressed}}; }
PttStep tells(bool pressed, std::string name) { return {.to_panel = PttKey{name, pressed}}; }
const PttStep nothing{};

class PttMatching : public testing::Test {
 protected:
  PttConfig config{"CapsLock"};
  PttMatcher matcher;

  PttStep handle(const KeyEvent& event, bool restarted = false) { return matcher.handle(event, config, restarted); }
};

TEST_F(PttMatching, RepeatedPressesKeyOnceAndTheReleaseUnkeysOnce) {
  config.allowed = true;
  EXPECT_EQ(handle(down("CapsLock")), keys(true, "CapsLock"));
  EXPECT_EQ(handle(down("CapsLock")), nothing);
  EXPECT_EQ(handle(down("CapsLock")), nothing);
  EXPECT_EQ(handle(up("CapsLock")), keys(false, "CapsLock"));
  EXPECT_EQ(handle(up("CapsLock")), nothing);  // a release without a handled press
}

TEST_F(PttMatching, APressWhileNotAllowedKeysNothingButIsHeldAndTold) {
  EXPECT_EQ(handle(down("CapsLock")), tells(true, "CapsLock"));
  EXPECT_TRUE(matcher.held());
  config.allowed = true;
  EXPECT_EQ(handle(down("CapsLock")), nothing);  // still the same press
  EXPECT_EQ(handle(up("CapsLock")), keys(false, "CapsLock"));
}

TEST_F(PttMatching, OtherKeysDoNothingOutsideACapture) {
  config.allowed = true;
  EXPECT_EQ(handle(down("KeyA")), nothing);
  EXPECT_EQ(handle(up("KeyA")), nothing);
  EXPECT_EQ(handle(down("capslock")), nothing);  // names match byte for byte
  EXPECT_EQ(handle(down("Mouse3")), nothing);
}

TEST_F(PttMatching, ACaptureForwardsEveryPressAndKeysNothing) {
  config.allowed = true;
  config.capture = true;
  EXPECT_EQ(handle(down("CapsLock")), tells(true, "CapsLock"));
  EXPECT_EQ(handle(up("CapsLock")), nothing);
  EXPECT_EQ(handle(down("Mouse3")), tells(true, "Mouse3"));
  EXPECT_EQ(handle(down("Mouse3")), tells(true, "Mouse3"));  // repeats too: the panel takes the first
  EXPECT_EQ(handle(up("Mouse3")), nothing);
  EXPECT_FALSE(matcher.held());
}

// The key that keyed the station is let go while the panel captures a new binding: the
// release unkeys at once, whichever way the capture then ends.
TEST_F(PttMatching, AReleaseDuringACaptureUnkeys) {
  struct Ending {
    const char* what;
    KeyEvent press;          // the press that ends the capture
    const char* bound_after;  // what the panel binds on it
  };
  for (const Ending& ending : {Ending{"escape", down("Escape"), "CapsLock"}, Ending{"new key", down("F7"), "F7"}}) {
    SCOPED_TRACE(ending.what);
    PttMatcher fresh;
    config.set_bound_key("CapsLock");
    config.allowed = true;
    config.capture = false;
    EXPECT_EQ(fresh.handle(down("CapsLock"), config, false), keys(true, "CapsLock"));
    config.capture = true;
    EXPECT_EQ(fresh.handle(up("CapsLock"), config, false), keys(false, "CapsLock"));
    EXPECT_FALSE(fresh.held());
    EXPECT_EQ(fresh.handle(ending.press, config, false), tells(true, ending.press.name));
    config.set_bound_key(ending.bound_after);
    config.capture = false;
    EXPECT_EQ(fresh.handle(up(ending.press.name), config, false), nothing);
  }
}

// The binding moves to another key while the old one is held: its release still unkeys,
// and the new key's press does not count until then.
TEST_F(PttMatching, TheKeyThatKeyedUnkeysAfterTheBindingMoved) {
  config.allowed = true;
  EXPECT_EQ(handle(down("CapsLock")), keys(true, "CapsLock"));
  config.capture = true;
  EXPECT_EQ(handle(down("F7")), tells(true, "F7"));
  config.set_bound_key("F7");
  config.capture = false;
  EXPECT_EQ(handle(up("CapsLock")), keys(false, "CapsLock"));
  EXPECT_EQ(handle(up("F7")), nothing);  // the capture's press was never a handled press

  EXPECT_EQ(handle(down("F7")), keys(true, "F7"));
  config.set_bound_key("Mouse4");
  EXPECT_EQ(handle(down("Mouse4")), nothing);  // still held: counts as a repeat
  EXPECT_EQ(handle(up("F7")), keys(false, "F7"));
  EXPECT_EQ(handle(down("Mouse4")), keys(true, "Mouse4"));
}

TEST_F(PttMatching, ANewBindingMatchesFromTheNextEvent) {
  config.allowed = true;
  config.set_bound_key("Mouse3");
  EXPECT_EQ(handle(down("CapsLock")), nothing);
  EXPECT_EQ(handle(down("Mouse3")), keys(true, "Mouse3"));
  EXPECT_EQ(handle(up("Mouse3")), keys(false, "Mouse3"));
}

TEST_F(PttMatching, AHookRestartReleasesAHeldKeyOnTheNextEventOfAnyKey) {
  config.allowed = true;
  EXPECT_EQ(handle(down("CapsLock")), keys(true, "CapsLock"));
  EXPECT_EQ(handle(down("KeyA"), /*restarted=*/true), (PttStep{.release_first = true}));
  EXPECT_FALSE(matcher.held());
  // The bound key's next press keys again.
  EXPECT_EQ(handle(down("CapsLock")), keys(true, "CapsLock"));
}

TEST_F(PttMatching, AHookRestartThenTheBoundKeysReleaseIsNotAHandledRelease) {
  config.allowed = true;
  handle(down("CapsLock"));
  EXPECT_EQ(handle(up("CapsLock"), true), (PttStep{.release_first = true}));
}

TEST_F(PttMatching, AHookRestartWithNothingHeldDoesNothing) {
  config.allowed = true;
  EXPECT_EQ(handle(down("CapsLock"), true), keys(true, "CapsLock"));
}

// The thread body itself: calls set_ptt and sends PttKey in order, takes (clears) the
// restart flag on every event, and ends when the key channel closes.
TEST(PttThread, ActsOnTheKeyChannelUntilItCloses) {
  PttConfig config("Mouse4");
  config.allowed = true;
  std::atomic<bool> restarted{false};
  auto [key_sender, key_receiver] = mv::app::make_key_channel();
  auto [ui, ui_receiver] = mv::panel::make_ui_channel();
  std::vector<bool> calls;

  for (const auto& event : {down("Mouse4"), down("Mouse4"), down("KeyA"), up("Mouse4"), down("Mouse4")})
    key_sender.send(event);
  restarted = true;  // seen by the first event
  key_sender.release();
  mv::app::run_ptt(key_receiver, ui, [&](bool pressed) { calls.push_back(pressed); }, config, restarted);

  EXPECT_FALSE(restarted.load());
  EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));
  std::vector<PttKey> told;
  while (auto message = ui_receiver.try_receive()) told.push_back(std::get<PttKey>(*message));
  EXPECT_EQ(told, (std::vector<PttKey>{{"Mouse4", true}, {"Mouse4", false}, {"Mouse4", true}}));
}

TEST(PttThread, KeepsKeyingWhenThePanelIsGone) {
  PttConfig config("CapsLock");
  config.allowed = true;
  std::atomic<bool> restarted{false};
  auto [key_sender, key_receiver] = mv::app::make_key_channel();
  std::vector<bool> calls;
  {
    auto [ui, ui_receiver] = mv::panel::make_ui_channel();
    { auto gone = std::move(ui_receiver); }
    key_sender.send(down("CapsLock"));
    key_sender.send(up("CapsLock"));
    key_sender.release();
    mv::app::run_ptt(key_receiver, ui, [&](bool pressed) { calls.push_back(pressed); }, config, restarted);
  }
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

}  // namespace
