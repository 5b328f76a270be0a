#include "app/sent_presses.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using mv::app::KeyEvent;
using mv::app::SentPresses;
using mv::platform::HeldInput;
using mv::platform::PointerButton;
using mv::platform::RawButton;
using mv::platform::RawKey;

constexpr std::uint16_t kCapsLock = 58;  // evdev codes
constexpr std::uint16_t kKeyA = 30;

HeldInput held(std::vector<std::uint16_t> keys, std::vector<PointerButton> buttons) {
  HeldInput input;
  for (auto code : keys) input.keys.set(code);
  for (auto button : buttons) input.buttons.set(static_cast<std::size_t>(button));
  return input;
}

void send(SentPresses& presses, std::uint16_t code, const char* name, bool pressed) {
  presses.sent(RawKey{code, 0, pressed}, KeyEvent{name, pressed});
}
void send(SentPresses& presses, PointerButton button, const char* name, bool pressed) {
  presses.sent(RawButton{button, pressed, 0}, KeyEvent{name, pressed});
}

// What the connection that comes back finds down decides which presses get their release.
TEST(SentPresses, ReleasesWhatCameUpWhileNoConnectionHeardIt) {
  SentPresses presses;
  EXPECT_EQ(presses.released_meanwhile(held({}, {})), std::vector<KeyEvent>{});

  send(presses, kCapsLock, "CapsLock", true);
  send(presses, kCapsLock, "CapsLock", true);  // sent twice, released once
  send(presses, PointerButton::Side2, "Mouse4", true);
  send(presses, PointerButton::Middle, "Mouse1", true);
  send(presses, kKeyA, "KeyA", true);
  send(presses, kKeyA, "KeyA", false);  // its release was heard

  // Caps Lock still down, both buttons up (another button down changes nothing).
  EXPECT_EQ(presses.released_meanwhile(held({kCapsLock, kKeyA}, {PointerButton::Right})),
            (std::vector<KeyEvent>{{"Mouse1", false}, {"Mouse4", false}}));
  // Released once: the next reconnect has nothing more for them.
  EXPECT_EQ(presses.released_meanwhile(held({kCapsLock}, {})), std::vector<KeyEvent>{});
  EXPECT_EQ(presses.released_meanwhile(held({}, {})), (std::vector<KeyEvent>{{"CapsLock", false}}));
  EXPECT_EQ(presses.released_meanwhile(held({}, {})), std::vector<KeyEvent>{});
}

}  // namespace
