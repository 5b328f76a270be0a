// The global push-to-talk keys without a panel, for the system tests. One line per
// event on standard output (flushed); times are CLOCK_MONOTONIC nanoseconds.
//
//   system_global_keys hooks
//       the real "global-keys" and "global-keys-watchdog" threads; prints
//       "hook ok=1 permission=0", "key NAME 1|0" and "left-up" (the panel's word that
//       the left button came up) as they come. Command: "restart" (what the watchdog
//       does when it restarts the hooks).
//   system_global_keys watch [nohook]
//       the real "global-keys" thread (none with nohook) and a watchdog pass every
//       100 ms on what the server tells: "pass N restart=0|1".
//   system_global_keys radio URL TOKEN ROOM KEY
//       a voice hub (MV_VOICE_FAKE) in ROOM with the three key threads as the
//       start-up runs them, KEY bound and allowed; prints "event transmitting 1|0",
//       "ptt-key NAME 1|0", "hook ok=..". Commands: "bind KEY", "capture 1|0",
//       "allowed 1|0", "restart", "quit".
//   system_global_keys focus [grab]
//       a window that takes the input focus (and grabs keyboard and pointer):
//       "ready", then "got key KEYCODE 1|0" for the keys it receives.
//   system_global_keys inject key KEYCODE 1|0 | button N 1|0 | reset | warp X Y
//       one input through XTest (or a screensaver reset, a pointer warp).
//   system_global_keys buttonmap core|xtest [BUTTON=MAPPED...]
//       sets a pointer button map, the identity but for the buttons given: the core
//       map that every client sees (as xmodmap sets it), or the XTest pointer's own
//       (as xinput set-button-map sets it). Fails while a button it changes is down.

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "console_lines.h"
#include "app/detached_thread.h"
#include "app/global_keys.h"
#include "app/hooks_watchdog.h"
#include "app/key_event.h"
#include "panel/ptt_config.h"
#include "app/ptt_thread.h"
#include "panel/ui_message.h"
#include "platform/tick.h"
#include "platform/x11_input.h"
#include "voice/hub.h"

// Xlib's macros (Status, None, True) clash with the names above: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

void print(const std::string& line) { print_line(line + " at=" + std::to_string(now_ns())); }

[[noreturn]] void leave() {
  std::cout << std::flush;
  _exit(0);  // the key threads run until the process ends
}

// Prints what reaches the panel: hook status and PttKey messages.
void print_ui_messages(mv::panel::UiReceiver ui) {
  while (auto message = ui.receive()) {
    if (const auto* status = std::get_if<mv::panel::HookStatus>(&*message))
      print(std::string("hook ok=") + (status->ok ? "1" : "0") + " permission=" + (status->permission ? "1" : "0"));
    else if (const auto* key = std::get_if<mv::panel::PttKey>(&*message))
      print("ptt-key " + key->key + (key->pressed ? " 1" : " 0"));
    else if (std::holds_alternative<mv::panel::LeftButtonUp>(*message))
      print("left-up");
  }
}

int hooks() {
  auto [ui, ui_receiver] = mv::panel::make_ui_channel();
  auto [key_sender, keys] = mv::app::make_key_channel();
  mv::app::publish_key_sender(std::move(key_sender));
  mv::app::start_detached_thread("global-keys", [ui = ui] { mv::app::global_keys_thread(ui); });
  mv::app::start_detached_thread("global-keys-watchdog", [] { mv::app::hooks_watchdog_thread(); });
  std::thread([r = std::make_shared<mv::panel::UiReceiver>(std::move(ui_receiver))]() mutable {
    print_ui_messages(std::move(*r));
  }).detach();
  std::thread([k = std::make_shared<mv::app::KeyReceiver>(std::move(keys))] {
    while (auto event = k->receive()) print("key " + event->name + (event->pressed ? " 1" : " 0"));
  }).detach();
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    if (line == "restart") mv::app::restart_hooks(mv::app::hook_state(), mv::platform::tick_ms());
  }
  leave();
}

int watch(bool with_hook) {
  auto& state = mv::app::hook_state();
  auto [ui, ui_receiver] = mv::panel::make_ui_channel();
  if (with_hook) {
    mv::app::start_detached_thread("global-keys", [ui = ui] { mv::app::global_keys_thread(ui); });
  } else {
    state.hook_thread_id = 1;
    state.last_hook_tick = mv::platform::tick_ms();
  }
  mv::app::DeviceActivityReader devices;
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    leave();
  }).detach();
  mv::app::HooksWatchdog watchdog;
  for (int pass = 1;; ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto reading = devices.read();
    const std::uint32_t now = mv::platform::tick_ms();
    const auto line = watchdog.pass(state, mv::app::input_seen(now, reading), now);
    print("pass " + std::to_string(pass) + " restart=" + (line ? "1" : "0"));
  }
}

int radio(const std::string& url, const std::string& token, const std::string& room, const std::string& key) {
  auto [ui, ui_receiver] = mv::panel::make_ui_channel();
  auto created = mv::voice::VoiceHub::create([](const mv::voice::HubEvent& event) {
    if (const auto* t = std::get_if<mv::voice::hub_event::Transmitting>(&event))
      print(std::string("event transmitting ") + (t->on ? "1" : "0"));
    else if (const auto* c = std::get_if<mv::voice::hub_event::ChannelConnected>(&event))
      print("event connected " + c->channel);
  });
  if (!created) {
    print("error " + created.error());
    return 1;
  }
  std::shared_ptr<mv::voice::VoiceHub> hub = *created;
  hub->set_active_channel(room);
  hub->connect_channel(room, url, token);
  auto config = std::make_shared<mv::panel::PttConfig>(key);
  config->allowed = true;

  // As the start-up does it.
  auto [key_sender, keys] = mv::app::make_key_channel();
  mv::app::publish_key_sender(std::move(key_sender));
  mv::app::start_detached_thread("global-keys", [ui = ui] { mv::app::global_keys_thread(ui); });
  mv::app::start_detached_thread("global-keys-watchdog", [] { mv::app::hooks_watchdog_thread(); });
  mv::app::start_detached_thread(
      "ptt", [keys = std::make_shared<mv::app::KeyReceiver>(std::move(keys)), ui = ui, hub, config]() mutable {
        mv::app::ptt_thread(std::move(*keys), ui, hub, config);
      });
  std::thread([r = std::make_shared<mv::panel::UiReceiver>(std::move(ui_receiver))]() mutable {
    print_ui_messages(std::move(*r));
  }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, value;
    in >> command >> value;
    if (command == "quit") break;
    if (command == "bind") config->set_bound_key(value);
    if (command == "capture") config->capture = value == "1";
    if (command == "allowed") config->allowed = value == "1";
    if (command == "restart") mv::app::restart_hooks(mv::app::hook_state(), mv::platform::tick_ms());
    print("ok " + command);
  }
  leave();
}

int focus(bool grab) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | ExposureMask);
  XMapRaised(display, window);
  XSync(display, False);
  for (int i = 0; i < 100; ++i) {  // the window is viewable once mapped
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    if (attributes.map_state == IsViewable) break;
    usleep(10'000);
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  if (grab) {
    if (XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) return 2;
    if (XGrabPointer(display, window, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None,
                     None, CurrentTime) != GrabSuccess)
      return 3;
  }
  XSync(display, False);
  print("ready");
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    leave();
  }).detach();
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress || event.type == KeyRelease)
      print("got key " + std::to_string(event.xkey.keycode) + (event.type == KeyPress ? " 1" : " 0"));
  }
}

int inject(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display || argc < 3) return 1;
  const std::string what = argv[2];
  const std::int64_t at = now_ns();
  if (what == "key" && argc == 5) {
    XTestFakeKeyEvent(display, std::stoi(argv[3]), std::strcmp(argv[4], "1") == 0, 0);
  } else if (what == "button" && argc == 5) {
    XTestFakeButtonEvent(display, std::stoi(argv[3]), std::strcmp(argv[4], "1") == 0, 0);
  } else if (what == "reset") {
    XResetScreenSaver(display);
  } else if (what == "warp" && argc == 5) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, std::stoi(argv[3]), std::stoi(argv[4]));
  } else {
    return 1;
  }
  XSync(display, False);
  std::cout << "injected at=" << at << '\n';
  XCloseDisplay(display);
  return 0;
}

// The XTest pointer's device id; 0 when there is none.
int xtest_pointer(Display* display) {
  int count = 0, id = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; devices && i < count; ++i)
    if (devices[i].use == XISlavePointer && std::strstr(devices[i].name, "XTEST")) id = devices[i].deviceid;
  if (devices) XIFreeDeviceInfo(devices);
  return id;
}

int button_map(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display || argc < 3) return 1;
  const std::string which = argv[2];
  XDevice* device = nullptr;
  if (which == "xtest") {
    device = XOpenDevice(display, xtest_pointer(display));
    if (!device) return 1;
  } else if (which != "core") {
    return 1;
  }
  unsigned char map[256];
  const int count = device ? XGetDeviceButtonMapping(display, device, map, sizeof map)
                           : XGetPointerMapping(display, map, sizeof map);
  for (int button = 1; button <= count; ++button) map[button - 1] = static_cast<unsigned char>(button);
  for (int i = 3; i < argc; ++i) {
    const std::string pair = argv[i];
    const auto equals = pair.find('=');
    if (equals == std::string::npos) return 1;
    const int button = std::stoi(pair.substr(0, equals));
    if (button < 1 || button > count) return 1;
    map[button - 1] = static_cast<unsigned char>(std::stoi(pair.substr(equals + 1)));
  }
  const int result = device ? XSetDeviceButtonMapping(display, device, map, count)
                            : XSetPointerMapping(display, map, count);
  if (device) XCloseDevice(display, device);
  XSync(display, False);
  XCloseDisplay(display);
  return result == MappingSuccess ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hooks") return hooks();
  if (mode == "watch") return watch(!(argc > 2 && std::string(argv[2]) == "nohook"));
  if (mode == "radio" && argc == 6) return radio(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "focus") return focus(argc > 2 && std::string(argv[2]) == "grab");
  if (mode == "inject") return inject(argc, argv);
  if (mode == "buttonmap") return button_map(argc, argv);
  std::cerr << "usage: system_global_keys hooks | watch [nohook] | radio URL TOKEN ROOM KEY | focus [grab] | inject ... | "
               "buttonmap ...\n";
  return 2;
}
