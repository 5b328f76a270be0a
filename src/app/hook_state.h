#pragma once

// What the global key hooks, their watchdog and the "ptt" thread share: one record
// per process (hook_state()); tests make their own.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/wake_signal.h"

namespace mv::app {

struct HookState {
  // 0 until the hook thread begins its first installation, then its thread id.
  // Written by the hook thread.
  std::atomic<std::uint32_t> hook_thread_id{0};
  // tick_ms() of the hooks' last sign of life: each installation attempt, each raw
  // input, and a watchdog restart. Written by the hook thread and the watchdog.
  std::atomic<std::uint32_t> last_hook_tick{0};
  // Set by the watchdog on a restart; taken by the "ptt" thread.
  std::atomic<bool> hooks_restarted{false};
  // Ends the hook thread's event loop so that it installs the hooks anew.
  platform::WakeSignal restart;
};

HookState& hook_state();

}  // namespace mv::app
