#include "app/sent_presses.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using mv::app::KeyEvent;
using mv::app::SentPresses;
using mv::platform::DeviceButton;
using mv::platform::HeldInput;
using mv::platform::PointerButton;
using mv::platform::RawButton;
using mv::platform::RawKey;

constexpr std::uint16_t kCapsLock = 58;  // evdev codes
constexpr std::uint16_t kKeyA = 30;
// Buttons of two pointers, as the devices number them.
constexpr DeviceButton kMiddle{4, 2}, kRight{4, 3}, kSide2{4, 9}, kOtherSide2{11, 9};

HeldInput held(std::vector<std::uint16_t> keys, std::vector<DeviceButton> buttons) {
  HeldInput input;
  for (auto code : keys) input.keys.set(code);
  input.buttons.insert(buttons.begin(), buttons.end());
  return input;
}

void send(SentPresses& presses, std::uint16_t code, const char* name, bool pressed) {
  presses.sent(RawKey{code, 0, pressed}, KeyEvent{name, pressed});
}
void send(SentPresses& presses, DeviceButton button, const char* name, bool pressed) {
  presses.sent(RawButton{PointerButton::Other, pressed, 0, button}, KeyEvent{name, pressed});
}

// What the connection that comes back finds down decides which presses get their release.
TEST(SentPresses, ReleasesWhatCameUpWhileNoConnectionHeardIt) {
  SentPresses presses;
  EXPECT_EQ(presses.released_meanwhile(held({}, {})), std::vector<KeyEvent>{});

  send(presses, kCapsLock, "CapsLock", true);
  send(presses, kCapsLock, "CapsLock", true);  // sent twice, released once
  send(presses, kSide2, "Mouse4", true);
  send(presses, kMiddle, "Mouse1", true);
  send(presses, kKeyA, "KeyA", true);
  send(presses, kKeyA, "KeyA", false);  // its release was heard

  // Caps Lock still down, both buttons up (other buttons down change nothing, the same
  // number on another device included).
  EXPECT_EQ(presses.released_meanwhile(held({kCapsLock, kKeyA}, {kRight, kOtherSide2})),
            (std::vector<KeyEvent>{{"Mouse1", false}, {"Mouse4", false}}));
  // Released once: the next reconnect has nothing more for them.
  EXPECT_EQ(presses.released_meanwhile(held({kCapsLock}, {})), std::vector<KeyEvent>{});
  EXPECT_EQ(presses.released_meanwhile(held({}, {})), (std::vector<KeyEvent>{{"CapsLock", false}}));
  EXPECT_EQ(presses.released_meanwhile(held({}, {})), std::vector<KeyEvent>{});
}

// A button is the same button from press to release whatever the maps named it: one named
// after the map's side button 1 stays down while its device's button is down.
TEST(SentPresses, TellsButtonsApartAsTheirDevicesNumberThem) {
  SentPresses presses;
  send(presses, kSide2, "Mouse3", true);  // the side buttons swapped
  EXPECT_EQ(presses.released_meanwhile(held({}, {kSide2})), std::vector<KeyEvent>{});
  EXPECT_EQ(presses.released_meanwhile(held({}, {DeviceButton{4, 8}})), (std::vector<KeyEvent>{{"Mouse3", false}}));
}

}  // namespace
