#include "app/hook_state.h"

#include <time.h>
#include <unistd.h>

namespace mv::app {

HookState& hook_state() {
  // Never destroyed: the detached key threads use it until the process is gone.
  static HookState* const state = new HookState;
  return *state;
}

std::uint32_t tick_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
}

void write_stderr(std::string_view line) { (void)!write(STDERR_FILENO, line.data(), line.size()); }

}  // namespace mv::app
