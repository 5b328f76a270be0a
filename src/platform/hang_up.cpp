#include "platform/hang_up.h"

#include <atomic>
#include <csignal>

namespace mv::platform {

namespace {

// Set by the handler, on whichever thread the signal lands; taken by take_hang_up.
std::atomic<bool> hung_up{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only store a lock-free flag");

void on_hang_up(int) { hung_up.store(true); }

}  // namespace

void catch_hang_up() {
  struct sigaction current {};
  if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = on_hang_up;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the other threads' calls go on as if nothing came
  sigaction(SIGHUP, &action, nullptr);
}

bool take_hang_up() { return hung_up.exchange(false); }

}  // namespace mv::platform
