#pragma once

// The desktop's raw keyboard and pointer input on X11, for the global push-to-talk
// keys: an XInput 2.2 connection that sees every key and button of the master devices
// whichever window has focus or grabs them, without grabbing or consuming anything,
// and what the hook watchdog reads: the keyboards' idle times and the held input.
//
// Each object owns its own X connection and is used by one thread; only WakeSignal
// is shared. A lost X server, or one that sends what no request explains, ends the
// connection's use, never the process.

#include <bitset>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/pointer_button_map.h"
#include "platform/wake_signal.h"

struct _XDisplay;  // Xlib's Display

namespace mv::platform {

// Makes Xlib's process-wide error handlers spare the connections opened here and
// those given to survive_x11_connection_loss (and hand every other display's errors on
// as before). Done by the first open; the start-up calls it before any other thread
// uses Xlib, so that no handler another library swaps in for a moment is taken for the
// one to keep.
void install_x11_error_handlers();

// Makes the loss of another connection (the window's) end only its use, not the
// process: Xlib then sets `lost` (unless null) and fails every further call on it, and
// its owner ends its work. `lost` is written on the thread whose call meets the loss;
// before it goes, call this again with null. The connection is never closed.
void survive_x11_connection_loss(_XDisplay* display, bool* lost);

// A pointer button as its device numbers it, before any button map: what stays the same
// from its press to its release whatever the maps do.
struct DeviceButton {
  std::uint16_t device = 0;  // the XInput id of the device the button belongs to
  std::uint32_t number = 0;
  auto operator<=>(const DeviceButton&) const = default;
};

// A key going down or up: its Linux input (evdev) code and the unshifted keysym of
// the current keyboard mapping (0 when it has none).
struct RawKey {
  std::uint16_t evdev_code = 0;
  std::uint32_t keysym = 0;
  bool pressed = false;
};

struct RawButton {
  PointerButton button = PointerButton::Other;  // the desktop's button, through the maps of the moment
  bool pressed = false;
  std::uint32_t time = 0;  // the X server's time of the event, in ms (as on the core events)
  DeviceButton source{};
};

// Input that names nothing: pointer motion, wheel steps, touches.
struct RawActivity {};

using RawInput = std::variant<RawKey, RawButton, RawActivity>;

// What is down at the X server at one moment: keys by evdev code, pointer buttons as
// their devices number them.
struct HeldInput {
  std::bitset<256> keys;
  std::set<DeviceButton> buttons;
  bool key_down(std::uint16_t evdev_code) const { return evdev_code < keys.size() && keys[evdev_code]; }
  bool button_down(DeviceButton button) const { return buttons.contains(button); }
};

class GlobalInput {
 public:
  // Connects to $DISPLAY and selects the raw events on the root window. Fails with a
  // text when there is no display or it lacks XInput 2.2.
  static std::expected<std::unique_ptr<GlobalInput>, std::string> open();
  ~GlobalInput();
  GlobalInput(const GlobalInput&) = delete;
  GlobalInput& operator=(const GlobalInput&) = delete;

  enum class End { Woken, Lost };
  // Hands every raw event to on_input, on this thread, until `wake` fires or the
  // connection is lost (or sends what no request of ours can explain).
  End run(WakeSignal& wake, const std::function<void(const RawInput&)>& on_input);

  // The keys and buttons down now. Asked after open, it tells which of those down before
  // came up while no connection heard them; any later change arrives through run. None
  // once the connection is lost.
  std::optional<HeldInput> held();

  struct Connection;

 private:
  explicit GlobalInput(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

// What the hook watchdog reads from the X server.
struct DeviceReading {
  // Milliseconds since each attached keyboard's last input. Keyboards only: a pointer
  // device's idle time also restarts when any client warps the pointer (xdotool, remote
  // desktops, games), which gives no raw event, so the hook could never account for it.
  std::vector<std::int64_t> keyboard_idle_ms;
  // Whether a key or a pointer button is down right now: a held key repeats, and its
  // repeats count as keyboard input that gives no raw event either.
  bool held = false;
};

// The watchdog's own connection to the X server's device idle times and input state.
class DeviceActivity {
 public:
  static std::expected<std::unique_ptr<DeviceActivity>, std::string> open();
  ~DeviceActivity();
  DeviceActivity(const DeviceActivity&) = delete;
  DeviceActivity& operator=(const DeviceActivity&) = delete;

  // None once the connection is lost or can no longer be trusted.
  std::optional<DeviceReading> read();

  struct Connection;

 private:
  explicit DeviceActivity(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace mv::platform
