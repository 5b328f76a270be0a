#include "platform/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/sync.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

namespace mv::platform {

namespace {

// Xlib's error handlers are process-wide and end the process by default. Ours
// ignore errors on the connections opened here and hand every other display (the
// window's) to the handler that was installed before.
std::mutex our_displays_mutex;
std::set<Display*> our_displays;
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

bool is_ours(Display* display) {
  std::lock_guard lock(our_displays_mutex);
  return our_displays.contains(display);
}

int on_error(Display* display, XErrorEvent* error) {
  if (is_ours(display) || !previous_error_handler) return 0;
  return previous_error_handler(display, error);
}

int on_io_error(Display* display) {
  if (is_ours(display) || !previous_io_error_handler) return 0;
  return previous_io_error_handler(display);
}

// Called instead of exit() when one of our connections breaks; Xlib then fails
// every further call on it.
void on_io_error_exit(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

// One X connection of ours, closed with the object.
struct Link {
  Display* display = nullptr;
  bool lost = false;

  static std::expected<std::unique_ptr<Link>, std::string> open() {
    install_x11_error_handlers();
    auto link = std::make_unique<Link>();
    link->display = XOpenDisplay(nullptr);
    if (!link->display) {
      const std::string name = display_name();
      if (name.empty()) return std::unexpected(std::string("no X display: DISPLAY is not set"));
      return std::unexpected("cannot open the X display \"" + name + "\"");
    }
    {
      std::lock_guard lock(our_displays_mutex);
      our_displays.insert(link->display);
    }
    XSetIOErrorExitHandler(link->display, on_io_error_exit, &link->lost);
    return link;
  }

  ~Link() {
    if (!display) return;
    XCloseDisplay(display);
    std::lock_guard lock(our_displays_mutex);
    our_displays.erase(display);
  }
};

constexpr int keycode_offset = 8;  // X keycode = evdev code + 8

PointerButton pointer_button(int detail) {
  switch (detail) {
    case 1:
      return PointerButton::Left;
    case 2:
      return PointerButton::Middle;
    case 3:
      return PointerButton::Right;
    case 8:
      return PointerButton::Side1;
    case 9:
      return PointerButton::Side2;
    default:
      return PointerButton::Other;
  }
}

bool is_wheel(int detail) { return detail >= 4 && detail <= 7; }

}  // namespace

void install_x11_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previous_error_handler = XSetErrorHandler(on_error);
    previous_io_error_handler = XSetIOErrorHandler(on_io_error);
  });
}

// ---- GlobalInput ----

struct GlobalInput::Connection {
  std::unique_ptr<Link> link;
  int xi_opcode = 0;
  int min_keycode = 0;
  int keysyms_per_keycode = 0;
  std::vector<KeySym> keysyms;  // keysyms_per_keycode per keycode from min_keycode

  void load_keyboard_mapping() {
    int max_keycode = 0;
    XDisplayKeycodes(link->display, &min_keycode, &max_keycode);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(link->display, static_cast<KeyCode>(min_keycode),
                                      max_keycode - min_keycode + 1, &per);
    keysyms.clear();
    keysyms_per_keycode = 0;
    if (!map) return;
    keysyms.assign(map, map + static_cast<std::size_t>(max_keycode - min_keycode + 1) * per);
    keysyms_per_keycode = per;
    XFree(map);
  }

  std::uint32_t unshifted_keysym(int keycode) const {
    if (keysyms_per_keycode == 0 || keycode < min_keycode) return 0;
    const std::size_t at = static_cast<std::size_t>(keycode - min_keycode) * keysyms_per_keycode;
    return at < keysyms.size() ? static_cast<std::uint32_t>(keysyms[at]) : 0;
  }
};

GlobalInput::GlobalInput(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
GlobalInput::~GlobalInput() = default;

std::expected<std::unique_ptr<GlobalInput>, std::string> GlobalInput::open() {
  auto link = Link::open();
  if (!link) return std::unexpected(link.error());
  Display* display = (*link)->display;
  auto connection = std::make_unique<Connection>();
  int event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &connection->xi_opcode, &event, &error))
    return std::unexpected("the X server has no XInput extension");
  // 2.2: earlier clients lose raw events while another client grabs the keyboard.
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return std::unexpected("the X server has no XInput 2.2");

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion,
                   XI_RawTouchBegin, XI_RawTouchUpdate, XI_RawTouchEnd})
    XISetMask(bits, type);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  connection->link = std::move(*link);
  connection->load_keyboard_mapping();
  XSync(display, False);
  if (connection->link->lost) return std::unexpected("the X connection was lost");
  return std::unique_ptr<GlobalInput>(new GlobalInput(std::move(connection)));
}

std::vector<std::uint16_t> GlobalInput::keys_down() {
  char keys[32] = {};
  std::vector<std::uint16_t> down;
  if (connection_->link->lost || !XQueryKeymap(connection_->link->display, keys)) return down;
  for (int keycode = keycode_offset; keycode < 256; ++keycode)
    if (keys[keycode / 8] & (1 << (keycode % 8))) down.push_back(static_cast<std::uint16_t>(keycode - keycode_offset));
  return down;
}

GlobalInput::End GlobalInput::run(WakeSignal& wake, const std::function<void(const RawInput&)>& on_input) {
  Connection& c = *connection_;
  Display* display = c.link->display;
  const int x_fd = ConnectionNumber(display);
  for (;;) {
    while (!c.link->lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingKeyboard) c.load_keyboard_mapping();
        continue;
      }
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != c.xi_opcode || !XGetEventData(display, cookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      switch (cookie->evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
          if (raw->detail >= keycode_offset && raw->detail < 256 + keycode_offset)
            on_input(RawKey{static_cast<std::uint16_t>(raw->detail - keycode_offset), c.unshifted_keysym(raw->detail),
                            cookie->evtype == XI_RawKeyPress});
          break;
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
          if (is_wheel(raw->detail))
            on_input(RawActivity{});
          else
            on_input(RawButton{pointer_button(raw->detail), cookie->evtype == XI_RawButtonPress});
          break;
        default:
          on_input(RawActivity{});
          break;
      }
      XFreeEventData(display, cookie);
    }
    if (c.link->lost) return End::Lost;

    switch (wait_for_input(x_fd, wake)) {
      case WaitEnd::Input:
        break;
      case WaitEnd::Woken:
        return End::Woken;
      case WaitEnd::Failed:
        return End::Lost;
    }
  }
}

// ---- DeviceIdleTimes ----

struct DeviceIdleTimes::Connection {
  std::unique_ptr<Link> link;
};

DeviceIdleTimes::DeviceIdleTimes(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
DeviceIdleTimes::~DeviceIdleTimes() = default;

std::expected<std::unique_ptr<DeviceIdleTimes>, std::string> DeviceIdleTimes::open() {
  auto link = Link::open();
  if (!link) return std::unexpected(link.error());
  Display* display = (*link)->display;
  int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
  if (!XSyncQueryExtension(display, &event, &error) || !XSyncInitialize(display, &major, &minor))
    return std::unexpected("the X server has no SYNC extension");
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error))
    return std::unexpected("the X server has no XInput extension");
  int xi_major = 2, xi_minor = 2;
  if (XIQueryVersion(display, &xi_major, &xi_minor) != Success) return std::unexpected("the X server has no XInput 2");
  auto connection = std::make_unique<Connection>();
  connection->link = std::move(*link);
  return std::unique_ptr<DeviceIdleTimes>(new DeviceIdleTimes(std::move(connection)));
}

std::optional<std::vector<std::int64_t>> DeviceIdleTimes::read() {
  Link& link = *connection_->link;
  if (link.lost) return std::nullopt;
  Display* display = link.display;

  std::set<int> attached;
  int count = 0;
  if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count)) {
    for (int i = 0; i < count; ++i)
      if (devices[i].use == XISlavePointer || devices[i].use == XISlaveKeyboard) attached.insert(devices[i].deviceid);
    XIFreeDeviceInfo(devices);
  }
  if (link.lost) return std::nullopt;

  std::vector<std::int64_t> idle;
  int counters = 0;
  XSyncSystemCounter* list = XSyncListSystemCounters(display, &counters);
  constexpr std::string_view prefix = "DEVICEIDLETIME ";
  for (int i = 0; list && i < counters; ++i) {
    const std::string_view name = list[i].name;
    if (!name.starts_with(prefix)) continue;
    const int id = std::atoi(name.substr(prefix.size()).data());
    if (!attached.contains(id)) continue;
    XSyncValue value;
    if (!XSyncQueryCounter(display, list[i].counter, &value)) continue;  // the device went away meanwhile
    idle.push_back((static_cast<std::int64_t>(XSyncValueHigh32(value)) << 32) | XSyncValueLow32(value));
  }
  if (list) XSyncFreeSystemCounterList(list);
  if (link.lost) return std::nullopt;
  return idle;
}

}  // namespace mv::platform
