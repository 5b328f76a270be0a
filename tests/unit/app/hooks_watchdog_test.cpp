/*
 * Checks the key-hook watchdog's decisions and the helpers that turn device idle times into the
 * input time it compares. Each Watchdog test starts from a running hook thread whose last seen
 * event was at tick 10 000. It calls pass with the input reading and the current tick, then
 * inspects the returned log line, the hooks_restarted flag, the restart pipe and the moved
 * last_hook_tick. input_seen and last_device_input are tested on their own with idle times in
 * milliseconds.
 */
#include "app/hooks_watchdog.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using mv::app::HookState;
using mv::app::HooksWatchdog;
using mv::app::last_device_input;

// Polls the read end of the restart pipe with a zero timeout, so it only reports whether a wake-up
// is waiting and never blocks the test.
bool woken(HookState& state) {
  pollfd fd{state.restart.read_fd(), POLLIN, 0};
  return poll(&fd, 1, 0) == 1;
}

class Watchdog : public testing::Test {
 protected:
  HookState state;
  HooksWatchdog watchdog;

  // A nonzero hook_thread_id marks the hook thread as running; pass does nothing while it is 0, as
  // a later test shows.
  void SetUp() override {
    state.hook_thread_id = 4242;
    state.last_hook_tick = 10'000;
  }
};

// The span is input time less last_hook_tick: 13 000 - 10 000 = 3 000 stays quiet, 13 001 - 10 000
// = 3 001 restarts; the current tick only becomes the new last_hook_tick.
TEST_F(Watchdog, RestartsOnlyAfterMoreThan3000MsOfUnseenInput) {
  EXPECT_EQ(watchdog.pass(state, {13'000}, 14'000), std::nullopt);
  EXPECT_FALSE(state.hooks_restarted);
  EXPECT_FALSE(woken(state));
  EXPECT_EQ(state.last_hook_tick, 10'000u);

  // A restart sets the flag, wakes the hook thread through the pipe and moves last_hook_tick to
  // now, so the next span counts from the restart.
  EXPECT_EQ(watchdog.pass(state, {13'001}, 14'000), "keys: the hooks stopped receiving input, reinstalling\n");
  EXPECT_TRUE(state.hooks_restarted);
  EXPECT_TRUE(woken(state));
  EXPECT_EQ(state.last_hook_tick, 14'000u);
}

// Only input later than the hook's last event counts, even though 5 000 - 10 000 taken as an
// unsigned tick difference would be huge.
TEST_F(Watchdog, InputOlderThanTheHooksLastEventIsNoAlarm) {
  EXPECT_EQ(watchdog.pass(state, {5'000}, 14'000), std::nullopt);   // negative difference
  EXPECT_EQ(watchdog.pass(state, {10'000}, 14'000), std::nullopt);  // the event the hook saw
}

TEST_F(Watchdog, CountsAcrossTheTickWraparound) {
  // 0xFFFF'FF00 + 3000 wraps past zero to 2 744, yet the 32-bit difference still comes out as 3
  // 000, and 3 001 restarts: the span is taken modulo 2^32.
  state.last_hook_tick = 0xFFFF'FF00u;
  EXPECT_EQ(watchdog.pass(state, {0xFFFF'FF00u + 3000u}, 5'000), std::nullopt);
  EXPECT_TRUE(watchdog.pass(state, {0xFFFF'FF00u + 3001u}, 5'000).has_value());
}

TEST_F(Watchdog, WritesTheCountFromTheSecondRestartOn) {
  std::vector<std::string> lines;
  std::uint32_t now = 20'000;
  for (int i = 0; i < 4; ++i) {
    now += 2'000;
    // Each round puts the hook's last event 10 000 ms back and the input 1 ms ago, a span of 9
    // 999, so all four rounds restart and only the wording changes.
    state.last_hook_tick = now - 10'000;
    lines.push_back(watchdog.pass(state, {now - 1}, now).value_or("none"));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"keys: the hooks stopped receiving input, reinstalling\n",
                                             "keys: reinstalling the hooks (#2)\n",
                                             "keys: reinstalling the hooks (#3)\n",
                                             "keys: reinstalling the hooks (#4)\n"}));
}

// After the restart at 14 000 the span counts from there: 16 000 gives 2 000, 17 000 exactly 3
// 000, and only 17 001 restarts again.
TEST_F(Watchdog, AfterARestartWaitsForAnotherFullSpanOfUnseenInput) {
  ASSERT_TRUE(watchdog.pass(state, {13'001}, 14'000));
  EXPECT_EQ(watchdog.pass(state, {16'000}, 16'000), std::nullopt);
  EXPECT_EQ(watchdog.pass(state, {17'000}, 18'000), std::nullopt);
  EXPECT_EQ(watchdog.pass(state, {17'001}, 18'000), "keys: reinstalling the hooks (#2)\n");
}

// Without a hook thread or an input time there is nothing to compare, so pass returns nothing and
// the restart count stays at zero.
TEST_F(Watchdog, DoesNothingBeforeTheHookThreadRunsOrWithoutAnInputTime) {
  state.hook_thread_id = 0;
  EXPECT_EQ(watchdog.pass(state, {50'000}, 50'000), std::nullopt);
  state.hook_thread_id = 7;
  EXPECT_EQ(watchdog.pass(state, {std::nullopt}, 50'000), std::nullopt);
  EXPECT_FALSE(state.hooks_restarted);
  // The restart count starts at the first restart that does happen.
  EXPECT_EQ(watchdog.pass(state, {50'000}, 50'000), "keys: the hooks stopped receiving input, reinstalling\n");
}

// A held key repeats: the server counts the repeats as input, the hook is not shown them.
// And a restart while a push-to-talk key or button is held would drop it.
TEST_F(Watchdog, NeverRestartsWhileAKeyOrButtonIsHeld) {
  // The span here is 30 000 - 10 000 = 20 000, far past the limit; held alone keeps it quiet, and
  // clearing it restarts at once.
  EXPECT_EQ(watchdog.pass(state, {.last_input = 30'000, .held = true}, 30'000), std::nullopt);
  EXPECT_FALSE(state.hooks_restarted);
  EXPECT_TRUE(watchdog.pass(state, {.last_input = 30'000, .held = false}, 30'000).has_value());
}

// The last input is now less the smallest keyboard idle time, 10 000 - 120 = 9 880; with no
// reading there is no input time and nothing held, which pass then ignores.
TEST(InputSeen, TakesTheKeyboardsLastInputAndTheHeldState) {
  const mv::platform::DeviceReading reading{.keyboard_idle_ms = {5'000, 120}, .held = true};
  const auto seen = mv::app::input_seen(10'000, reading);
  EXPECT_EQ(seen.last_input, 9'880u);
  EXPECT_TRUE(seen.held);
  const auto unknown = mv::app::input_seen(10'000, std::nullopt);
  EXPECT_EQ(unknown.last_input, std::nullopt);
  EXPECT_FALSE(unknown.held);
}

// The latest input is now less the smallest idle time, 10 000 - 120 = 9 880, returned as a 32-bit
// tick, so 100 - 250 wraps below 2^32 instead of going negative.
TEST(LastDeviceInput, IsTheLatestInputOfAnyDevice) {
  const std::vector<std::int64_t> idle{5'000, 120, 7'000, 7'000};
  EXPECT_EQ(last_device_input(10'000, idle), 9'880u);
  const std::vector<std::int64_t> one{250};
  EXPECT_EQ(last_device_input(10'000, one), 9'750u);
  EXPECT_EQ(last_device_input(100, one), static_cast<std::uint32_t>(100 - 250));  // wraps like the tick
}

// A screensaver reset zeroes every device at once: that is no device's input.
TEST(LastDeviceInput, TellsNothingWhenEveryDeviceIsIdleAlike) {
  // Idle times as close as 100 to 102 give no time, and neither does an empty list; in the later
  // list the 30 ms device stands apart from those near 900, giving 10 000 - 30 = 9 970.
  const std::vector<std::int64_t> reset{100, 100, 101, 102};
  EXPECT_EQ(last_device_input(10'000, reset), std::nullopt);
  EXPECT_EQ(last_device_input(10'000, {}), std::nullopt);
  // Real input after the reset stands out again.
  const std::vector<std::int64_t> after{900, 900, 30, 901};
  EXPECT_EQ(last_device_input(10'000, after), 9'970u);
}

}  // namespace
