// Latency of the global push-to-talk key, printed as figures (a harness):
//
//   build/bin/bench_global_keys_latency [PRESSES]
//
// Starts a private Xvfb, the real "global-keys" thread and the ptt thread's body on a
// voice hub with synthetic devices, then presses and releases the bound key PRESSES
// times through XTest. Measured per event: from handing the XTest request to the X
// server to the ptt thread's call of set_ptt on the hub.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/detached_thread.h"
#include "app/global_keys.h"
#include "app/hook_state.h"
#include "app/key_event.h"
#include "panel/ptt_config.h"
#include "app/ptt_thread.h"
#include "panel/ui_message.h"
#include "voice/fake_devices.h"
#include "voice/hub.h"

// Xlib's macros clash with the names above: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Passed to posix_spawnp so that Xvfb starts with this process's environment.
extern char** environ;

namespace {

// Both ends of each measurement come from this monotonic clock, one in the main thread and one in
// the ptt callback, so their difference is meaningful across threads.
std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A private X server; its display number comes back through -displayfd.
pid_t start_xvfb() {
  // Xvfb is told the number of the pipe's write end through -displayfd and writes its display
  // number there; the child inherits that descriptor across the spawn.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Xvfb's standard error goes to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the write end, so if Xvfb exits without writing, the read below
  // sees end of file instead of blocking for ever.
  close(fds[1]);
  char number[16] = {};
  // The read waits until Xvfb has written its number; a failed spawn skips it and leaves got at 0.
  const ssize_t got = pid > 0 ? read(fds[0], number, sizeof number - 1) : 0;
  close(fds[0]);
  if (got <= 0) return -1;
  // For example, "1\n" becomes ":1" once the trailing newline is erased.
  std::string display = ":" + std::string(number, static_cast<std::size_t>(got));
  display.erase(display.find_last_not_of("\n") + 1);
  // XOpenDisplay(nullptr) below reads DISPLAY, so it connects to this private server.
  setenv("DISPLAY", display.c_str(), 1);
  return pid;
}

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, std::int64_t>> calls;  // (pressed, when)
};

// ns is taken by value because it gets sorted. at(q) takes the nearest rank round(q·(n−1)),
// clamped to the last index: with n=200 and q=0.99, 0.99·199+0.5 = 197.51, so index 197 is used.
// Callers pass only non-empty vectors.
void print_figures(const char* what, std::vector<std::int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return ns[std::min(ns.size() - 1, static_cast<std::size_t>(q * (ns.size() - 1) + 0.5))]; };
  std::printf("%-26s median %7.1f us   p99 %7.1f us   min %7.1f us   max %7.1f us   (n=%zu)\n", what,
              at(0.5) / 1e3, at(0.99) / 1e3, ns.front() / 1e3, ns.back() / 1e3, ns.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 200 presses; text that atoi cannot read gives 0, and no key is pressed.
  const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  const pid_t xvfb = start_xvfb();
  if (xvfb <= 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  auto created =
      mv::voice::VoiceHub::create([](const mv::voice::HubEvent&) {}, mv::voice::synthetic_device_backend());
  if (!created) {
    std::fprintf(stderr, "voice: %s\n", created.error().c_str());
    kill(xvfb, SIGTERM);
    return 1;
  }
  std::shared_ptr<mv::voice::VoiceHub> hub = *created;
  // Binds CapsLock, the key the loop below presses through XTest.
  auto config = std::make_shared<mv::panel::PttConfig>("CapsLock");
  config->allowed = true;

  auto [ui, ui_receiver] = mv::panel::make_ui_channel();
  auto [key_sender, keys] = mv::app::make_key_channel();
  // The receiver goes to the ptt thread, while global_keys_thread passes its events to
  // send_key_event.
  mv::app::publish_key_sender(std::move(key_sender));
  mv::app::start_detached_thread("global-keys", [ui = ui] { mv::app::global_keys_thread(ui); });
  auto calls = std::make_shared<Calls>();
  // Putting the receiver in a shared_ptr keeps the lambda copyable, as std::function requires.
  mv::app::start_detached_thread(
      "ptt", [keys = std::make_shared<mv::app::KeyReceiver>(std::move(keys)), ui = ui, hub, config, calls] {
        mv::app::run_ptt(
            *keys, ui,
            [&](bool pressed) {
              // The stamp is taken before set_ptt, so each figure ends at the call, not at its
              // return.
              const std::int64_t when = now_ns();
              hub->set_ptt(pressed);
              std::lock_guard lock(calls->mutex);
              calls->calls.emplace_back(pressed, when);
              calls->changed.notify_all();
            },
            *config, mv::app::hook_state().hooks_restarted);
      });
  // Other messages and empty receives are ignored. The first failing HookStatus ends the run,
  // although run_global_keys itself would retry.
  for (;;) {  // until the hook is installed
    auto message = ui_receiver.receive();
    const auto* status = message ? std::get_if<mv::panel::HookStatus>(&*message) : nullptr;
    if (status && status->ok) break;
    if (status) {
      std::fprintf(stderr, "the hook could not be installed\n");
      kill(xvfb, SIGTERM);
      return 1;
    }
  }

  Display* display = XOpenDisplay(nullptr);
  const KeyCode caps_lock = 66;
  std::vector<std::int64_t> press_ns, release_ns;
  // Even values of i are presses and odd values are releases, giving 2·presses events.
  for (int i = 0; i < 2 * presses; ++i) {
    const bool pressed = i % 2 == 0;
    const std::int64_t sent = now_ns();
    XTestFakeKeyEvent(display, caps_lock, pressed, 0);
    // Without the flush, the request could stay in Xlib's buffer and inflate the figure.
    XFlush(display);
    std::unique_lock lock(calls->mutex);
    // Waits for the (i+1)th set_ptt call. If it does not arrive within 5 s, the remaining presses
    // are dropped.
    if (!calls->changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls->calls.size() == i + 1u; })) {
      std::fprintf(stderr, "no set_ptt call for event %d\n", i);
      break;
    }
    (pressed ? press_ns : release_ns).push_back(calls->calls.back().second - sent);
    lock.unlock();
    // The lock is released first so that the ptt thread can record its next call during the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(pressed ? 2 : 5));
  }
  XCloseDisplay(display);

  if (!press_ns.empty()) print_figures("X event -> set_ptt(true)", press_ns);
  if (!release_ns.empty()) print_figures("X event -> set_ptt(false)", release_ns);
  // _exit below does not flush stdio, so the figures are flushed here.
  std::fflush(stdout);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  // _exit skips static destructors while the detached threads are still running. The status is 0
  // only when every press was measured.
  _exit(press_ns.size() == static_cast<std::size_t>(presses) ? 0 : 1);  // the key threads end with the process
}
