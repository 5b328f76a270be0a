#include "platform/x11_input.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/sync.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace mv::platform {

namespace {

// Xlib's error handlers are process-wide and end the process by default. Ours
// ignore errors on the connections opened here, leave the loss of the surviving ones
// (the window's) to their exit handlers, and hand every other display to the handler
// that was installed before.
std::mutex our_displays_mutex;
std::set<Display*> our_displays;
std::set<Display*> surviving_displays;  // under our_displays_mutex
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

bool is_ours(Display* display) {
  std::lock_guard lock(our_displays_mutex);
  return our_displays.contains(display);
}

bool survives_loss(Display* display) {
  std::lock_guard lock(our_displays_mutex);
  return our_displays.contains(display) || surviving_displays.contains(display);
}

int on_error(Display* display, XErrorEvent* error) {
  if (is_ours(display) || !previous_error_handler) return 0;
  return previous_error_handler(display, error);
}

int on_io_error(Display* display) {
  if (survives_loss(display) || !previous_io_error_handler) return 0;
  return previous_io_error_handler(display);
}

// Called instead of exit() when one of our connections breaks; Xlib then fails
// every further call on it.
void on_io_error_exit(Display*, void* lost) {
  if (lost) *static_cast<bool*>(lost) = true;
}

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

// One X connection of ours, closed with the object. Its events are read through xcb
// itself: Xlib's own event reading ends the process on an event whose sequence number
// it cannot place, and xcb hands such an event on like any other. Requests and replies
// still go through Xlib.
struct Link {
  Display* display = nullptr;
  xcb_connection_t* xcb = nullptr;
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
    link->xcb = XGetXCBConnection(link->display);
    XSetEventQueueOwner(link->display, XCBOwnsEventQueue);
    return link;
  }

  // Whether the connection still works.
  bool usable() const { return !lost && !xcb_connection_has_error(xcb); }

  // The last request sent, as the 32 bits xcb numbers events with.
  std::uint32_t last_request() const { return static_cast<std::uint32_t>(XNextRequest(display) - 1); }
  // Whether the event claims a request this client never sent. After such an event xcb's
  // count of requests is out and no reply can be matched: the connection is done for.
  bool from_the_future(const xcb_generic_event_t& event) const {
    return static_cast<std::int32_t>(event.full_sequence - last_request()) > 0;
  }

  ~Link() {
    if (!display) return;
    XCloseDisplay(display);
    std::lock_guard lock(our_displays_mutex);
    our_displays.erase(display);
  }
};

// An event from xcb, freed with the handle.
struct FreeEvent {
  void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using EventHandle = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

// A field of an XInput 2 raw event's wire form: after type, extension, sequence, length,
// event type and device come the time (byte 12), the key or button (byte 16) and the
// device it came from (byte 20, 16 bits). The button is the device's own number, before
// any button map.
template <typename Field>
Field raw_event_field(const xcb_generic_event_t& event, std::size_t offset) {
  Field value = 0;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&event) + offset, sizeof value);
  return value;
}
std::uint32_t raw_event_time(const xcb_generic_event_t& event) { return raw_event_field<std::uint32_t>(event, 12); }
std::uint32_t raw_event_detail(const xcb_generic_event_t& event) { return raw_event_field<std::uint32_t>(event, 16); }
std::uint16_t raw_event_source(const xcb_generic_event_t& event) { return raw_event_field<std::uint16_t>(event, 20); }

constexpr std::uint32_t keycode_offset = 8;  // X keycode = evdev code + 8

// The keys down at the X server, bit k for keycode k (none when it does not answer).
std::bitset<256> keys_down(Display* display) {
  char keys[32] = {};
  std::bitset<256> down;
  if (!XQueryKeymap(display, keys)) return down;
  for (std::size_t keycode = 0; keycode < down.size(); ++keycode)
    if ((static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1) down.set(keycode);
  return down;
}

// The buttons down on a master pointer, bit n for button n.
std::bitset<256> buttons_down(Display* display, int master_pointer) {
  Window root = 0, child = 0;
  double root_x = 0, root_y = 0, x = 0, y = 0;
  XIButtonState buttons{};
  XIModifierState modifiers{};
  XIGroupState group{};
  std::bitset<256> down;
  if (!XIQueryPointer(display, master_pointer, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y,
                      &buttons, &modifiers, &group))
    return down;
  for (std::size_t button = 0; button < down.size() && button / 8 < static_cast<std::size_t>(buttons.mask_len); ++button)
    if (XIMaskIsSet(buttons.mask, button)) down.set(button);
  XFree(buttons.mask);
  return down;
}

// The buttons down on the devices that raw events come from, as each device numbers them
// (a master's buttons are those of its devices after their maps). None when the server
// does not answer.
std::optional<std::set<DeviceButton>> device_buttons_down(Display* display) {
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  if (!devices) return std::nullopt;  // the server always lists its core devices
  std::set<DeviceButton> down;
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use == XIMasterPointer || device.use == XIMasterKeyboard) continue;
    const auto id = static_cast<std::uint16_t>(device.deviceid);
    for (int c = 0; c < device.num_classes; ++c) {
      if (device.classes[c]->type != XIButtonClass) continue;
      const auto& buttons = *reinterpret_cast<const XIButtonClassInfo*>(device.classes[c]);
      for (int number = 1; number < buttons.state.mask_len * 8; ++number)
        if (XIMaskIsSet(buttons.state.mask, number)) down.insert(DeviceButton{id, static_cast<std::uint32_t>(number)});
    }
  }
  XIFreeDeviceInfo(devices);
  return down;
}

using ButtonMap = std::vector<std::uint8_t>;

ButtonMap core_button_map(Display* display) {
  unsigned char map[256];
  const int count = XGetPointerMapping(display, map, sizeof map);
  return ButtonMap(map, map + std::clamp(count, 0, static_cast<int>(sizeof map)));
}

}  // namespace

void install_x11_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    previous_error_handler = XSetErrorHandler(on_error);
    previous_io_error_handler = XSetIOErrorHandler(on_io_error);
  });
}

void survive_x11_connection_loss(Display* display, bool* lost) {
  install_x11_error_handlers();
  {
    std::lock_guard lock(our_displays_mutex);
    surviving_displays.insert(display);
  }
  XSetIOErrorExitHandler(display, on_io_error_exit, lost);
}

// ---- GlobalInput ----

struct GlobalInput::Connection {
  std::unique_ptr<Link> link;
  int xi_opcode = 0;
  int min_keycode = 0;
  int keysyms_per_keycode = 0;
  std::vector<KeySym> keysyms;  // keysyms_per_keycode per keycode from min_keycode
  // The core button map, read anew on each change the server announces.
  ButtonMap core_map;
  // Each device's own button map as read at its last press. The server announces no change
  // of it, and allows none while a button it changes is down: a release takes its press's.
  std::map<std::uint16_t, ButtonMap> device_maps;
  std::map<std::uint16_t, XDevice*> opened_devices;  // what reading a device's map needs; null: it cannot be opened

  ~Connection() {
    for (auto& [id, device] : opened_devices) {
      if (!device) continue;
      if (link->usable())
        XCloseDevice(link->display, device);
      else
        XFree(device);  // nothing left to tell the server
    }
  }

  const ButtonMap& device_map(std::uint16_t id, bool read_anew) {
    auto known = device_maps.find(id);
    if (known != device_maps.end() && !read_anew) return known->second;
    auto [opened, first] = opened_devices.try_emplace(id, nullptr);
    if (first) opened->second = XOpenDevice(link->display, id);  // null for a device gone meanwhile
    ButtonMap map;
    if (opened->second) {
      unsigned char read[256];
      const int count = XGetDeviceButtonMapping(link->display, opened->second, read, sizeof read);
      map.assign(read, read + std::clamp(count, 0, static_cast<int>(sizeof read)));
    }
    return device_maps[id] = std::move(map);
  }

  PointerButton button_of(DeviceButton button, bool pressed) {
    return desktop_button(button.number, device_map(button.device, pressed), core_map);
  }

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

  void handle(const xcb_generic_event_t& event, const std::function<void(const RawInput&)>& on_input) {
    const int type = event.response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY) {
      const auto request = reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request;
      if (request == XCB_MAPPING_KEYBOARD) load_keyboard_mapping();
      if (request == XCB_MAPPING_POINTER) core_map = core_button_map(link->display);
      return;
    }
    if (type != XCB_GE_GENERIC) return;  // errors and anything else: nothing we asked for
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    if (generic.extension != xi_opcode) return;
    const std::uint32_t detail = raw_event_detail(event);
    switch (generic.event_type) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
        if (detail >= keycode_offset && detail < 256 + keycode_offset)
          on_input(RawKey{static_cast<std::uint16_t>(detail - keycode_offset),
                          unshifted_keysym(static_cast<int>(detail)), generic.event_type == XI_RawKeyPress});
        break;
      case XI_RawButtonPress:
      case XI_RawButtonRelease: {
        const bool pressed = generic.event_type == XI_RawButtonPress;
        const DeviceButton source{raw_event_source(event), detail};
        const PointerButton button = button_of(source, pressed);
        // Lost while reading the maps: the button cannot be named. Left, as the input that
        // falls in the gap is, to what the next connection finds down.
        if (!link->usable()) return;
        if (button == PointerButton::Wheel)
          on_input(RawActivity{});
        else
          on_input(RawButton{button, pressed, raw_event_time(event), source});
        break;
      }
      default:
        on_input(RawActivity{});
        break;
    }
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
  connection->core_map = core_button_map(display);
  XSync(display, False);
  if (connection->link->lost) return std::unexpected("the X connection was lost");
  return std::unique_ptr<GlobalInput>(new GlobalInput(std::move(connection)));
}

GlobalInput::End GlobalInput::run(WakeSignal& wake, const std::function<void(const RawInput&)>& on_input) {
  Connection& c = *connection_;
  Link& link = *c.link;
  for (;;) {
    XFlush(link.display);  // first: sending may take events in from the connection
    while (xcb_generic_event_t* event = xcb_poll_for_event(link.xcb)) {
      const EventHandle owned(event);
      if (link.from_the_future(*event)) return End::Lost;
      c.handle(*event, on_input);
    }
    if (!link.usable()) return End::Lost;
    switch (wait_for_input(xcb_get_file_descriptor(link.xcb), wake)) {
      case WaitEnd::Input:
        break;
      case WaitEnd::Woken:
        return End::Woken;
      case WaitEnd::Failed:
        return End::Lost;
    }
  }
}

std::optional<HeldInput> GlobalInput::held() {
  Link& link = *connection_->link;
  if (!link.usable()) return std::nullopt;
  HeldInput held;
  const std::bitset<256> keycodes = keys_down(link.display);
  for (std::size_t keycode = keycode_offset; keycode < keycodes.size(); ++keycode)
    if (keycodes[keycode]) held.keys.set(keycode - keycode_offset);
  auto buttons = device_buttons_down(link.display);
  if (!buttons || !link.usable()) return std::nullopt;
  held.buttons = std::move(*buttons);
  return held;
}

// ---- DeviceActivity ----

struct DeviceActivity::Connection {
  std::unique_ptr<Link> link;
};

DeviceActivity::DeviceActivity(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
DeviceActivity::~DeviceActivity() = default;

std::expected<std::unique_ptr<DeviceActivity>, std::string> DeviceActivity::open() {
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
  return std::unique_ptr<DeviceActivity>(new DeviceActivity(std::move(connection)));
}

std::optional<DeviceReading> DeviceActivity::read() {
  Link& link = *connection_->link;
  // No event is asked for on this connection; only a stray one can come.
  while (xcb_generic_event_t* event = xcb_poll_for_event(link.xcb)) {
    const EventHandle owned(event);
    if (link.from_the_future(*event)) return std::nullopt;
  }
  if (!link.usable()) return std::nullopt;
  Display* display = link.display;

  std::set<int> keyboards;
  std::vector<int> pointers;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  if (!devices) return std::nullopt;  // the server always lists its core devices
  for (int i = 0; i < count; ++i) {
    if (devices[i].use == XISlaveKeyboard) keyboards.insert(devices[i].deviceid);
    if (devices[i].use == XIMasterPointer) pointers.push_back(devices[i].deviceid);
  }
  XIFreeDeviceInfo(devices);

  DeviceReading reading;
  reading.held = keys_down(display).any() ||
                 std::any_of(pointers.begin(), pointers.end(),
                             [&](int pointer) { return buttons_down(display, pointer).any(); });
  if (!link.usable()) return std::nullopt;

  int counters = 0;
  XSyncSystemCounter* list = XSyncListSystemCounters(display, &counters);
  constexpr std::string_view prefix = "DEVICEIDLETIME ";
  for (int i = 0; list && i < counters; ++i) {
    const std::string_view name = list[i].name;
    if (!name.starts_with(prefix)) continue;
    const int id = std::atoi(name.substr(prefix.size()).data());
    if (!keyboards.contains(id)) continue;
    XSyncValue value;
    if (!XSyncQueryCounter(display, list[i].counter, &value)) continue;  // the device went away meanwhile
    reading.keyboard_idle_ms.push_back((static_cast<std::int64_t>(XSyncValueHigh32(value)) << 32) |
                                       XSyncValueLow32(value));
  }
  if (list) XSyncFreeSystemCounterList(list);
  if (!list || !link.usable()) return std::nullopt;
  return reading;
}

}  // namespace mv::platform
