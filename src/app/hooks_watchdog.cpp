#include "app/hooks_watchdog.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/standard_error.h"
#include "platform/tick.h"

namespace mv::app {

namespace {

constexpr auto pass_interval = std::chrono::seconds(2);
constexpr std::int32_t unseen_input_limit_ms = 3000;
// Idle times read one after the other may differ by a millisecond boundary.
constexpr std::int64_t same_idle_tolerance_ms = 2;

}  // namespace

std::optional<std::uint32_t> last_device_input(std::uint32_t now, std::span<const std::int64_t> idle_ms) {
  if (idle_ms.empty()) return std::nullopt;
  const auto [least, most] = std::minmax_element(idle_ms.begin(), idle_ms.end());
  if (idle_ms.size() > 1 && *most - *least <= same_idle_tolerance_ms) return std::nullopt;
  return now - static_cast<std::uint32_t>(*least);
}

void restart_hooks(HookState& state, std::uint32_t now) {
  state.last_hook_tick.store(now);
  state.hooks_restarted.store(true);
  state.restart.wake();
}

std::optional<std::string> HooksWatchdog::pass(HookState& state, std::optional<std::uint32_t> last_input,
                                               std::uint32_t now) {
  if (state.hook_thread_id.load() == 0 || !last_input) return std::nullopt;
  const auto unseen = static_cast<std::int32_t>(*last_input - state.last_hook_tick.load());
  if (unseen <= unseen_input_limit_ms) return std::nullopt;
  // A held key's repeats are input the hook is not shown.
  if (state.key_held.load()) return std::nullopt;

  restart_hooks(state, now);
  ++restarts_;
  if (restarts_ == 1) return std::string("keys: the hooks stopped receiving input, reinstalling\n");
  return "keys: reinstalling the hooks (#" + std::to_string(restarts_) + ")\n";
}

std::optional<std::vector<std::int64_t>> IdleTimesReader::read() {
  if (!idle_) {
    auto opened = platform::DeviceIdleTimes::open();
    if (!opened) return std::nullopt;
    idle_ = std::move(*opened);
  }
  auto idle_ms = idle_->read();
  if (!idle_ms) idle_.reset();
  return idle_ms;
}

void hooks_watchdog_thread() {
  HookState& state = hook_state();
  HooksWatchdog watchdog;
  IdleTimesReader idle;
  for (;;) {
    std::this_thread::sleep_for(pass_interval);
    if (state.hook_thread_id.load() == 0) continue;
    const auto idle_ms = idle.read();
    if (!idle_ms) continue;  // this pass learns nothing
    const std::uint32_t now = platform::tick_ms();
    if (auto line = watchdog.pass(state, last_device_input(now, *idle_ms), now)) platform::write_stderr(*line);
  }
}

}  // namespace mv::app
