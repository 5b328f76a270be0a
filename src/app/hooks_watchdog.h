#pragma once

// The "global-keys-watchdog" thread: every 2 s it compares the keyboards' last input
// with the hooks' last sign of life and, after more than 3000 ms of input the hooks
// never saw, restarts the hook thread's event loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/hook_state.h"
#include "platform/x11_input.h"

namespace mv::app {

// The system's last input (a platform::tick_ms() value) from the idle time of every
// keyboard at tick `now`. None when nothing tells: no keyboard, or every keyboard idle
// for the same time, which is what a screensaver reset (video players, SDL) leaves
// behind rather than input from one device.
std::optional<std::uint32_t> last_device_input(std::uint32_t now, std::span<const std::int64_t> idle_ms);

// What a watchdog pass learns from the X server.
struct InputSeen {
  std::optional<std::uint32_t> last_input;  // none when unknown
  bool held = false;                        // a key or a pointer button is down
};
// From a reading at tick `now`; none: nothing is known.
InputSeen input_seen(std::uint32_t now, const std::optional<platform::DeviceReading>& reading);

// What a restart does: refreshes the last hook tick to `now`, sets the
// hooks-restarted flag and ends the hook thread's event loop, which installs the
// hooks anew.
void restart_hooks(HookState& state, std::uint32_t now);

// One watchdog pass after its sleep; the restart count lives here.
class HooksWatchdog {
 public:
  // Decides from what the pass saw and restarts the hooks. Returns the standard-error
  // line of the restart. Never restarts while a key or button is held: a held key's
  // repeats are input the hook is not shown, and a restart would drop a held
  // push-to-talk.
  std::optional<std::string> pass(HookState& state, const InputSeen& seen, std::uint32_t now);

 private:
  std::uint32_t restarts_ = 0;
};

// The watchdog's reading on a connection of its own, opened on first use and anew
// after it failed.
class DeviceActivityReader {
 public:
  // None when no display can be reached or the reading failed.
  std::optional<platform::DeviceReading> read();

 private:
  std::unique_ptr<platform::DeviceActivity> activity_;
};

[[noreturn]] void hooks_watchdog_thread();

}  // namespace mv::app
