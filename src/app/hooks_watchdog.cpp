/*
 * Runs the hook watchdog. Each pass sleeps 2 s, reads the keyboards' idle times and held state
 * over its own X connection, and turns them into the tick of the last keyboard input. It compares
 * that tick with the hooks' last sign of life in HookState. Input more than 3000 ms newer than
 * that sign, with nothing held, restarts the hook thread's event loop.
 */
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
  // Several keyboards whose idle times spread by 2 ms or less, such as 1500, 1501 and 1502, say
  // nothing. A single keyboard's idle time always counts.
  if (idle_ms.size() > 1 && *most - *least <= same_idle_tolerance_ms) return std::nullopt;
  // The least idle time is the newest input: with now at 10000 and a least idle time of 400, the
  // input is at tick 9600.
  return now - static_cast<std::uint32_t>(*least);
}

void restart_hooks(HookState& state, std::uint32_t now) {
  // Refreshing the tick makes the next pass see no unseen input, so the same input does not
  // restart the hooks twice.
  state.last_hook_tick.store(now);
  state.hooks_restarted.store(true);
  state.restart.wake();
}

InputSeen input_seen(std::uint32_t now, const std::optional<platform::DeviceReading>& reading) {
  if (!reading) return {};
  return {last_device_input(now, reading->keyboard_idle_ms), reading->held};
}

std::optional<std::string> HooksWatchdog::pass(HookState& state, const InputSeen& seen, std::uint32_t now) {
  if (state.hook_thread_id.load() == 0 || !seen.last_input || seen.held) return std::nullopt;
  // The unsigned difference is read as signed, so wrapped ticks still compare. Input at 5000 after
  // a hook tick of 1500 is 3500 ms unseen and restarts the hooks.
  const auto unseen = static_cast<std::int32_t>(*seen.last_input - state.last_hook_tick.load());
  if (unseen <= unseen_input_limit_ms) return std::nullopt;

  restart_hooks(state, now);
  ++restarts_;
  if (restarts_ == 1) return std::string("keys: the hooks stopped receiving input, reinstalling\n");
  return "keys: reinstalling the hooks (#" + std::to_string(restarts_) + ")\n";
}

std::optional<platform::DeviceReading> DeviceActivityReader::read() {
  if (!activity_) {
    auto opened = platform::DeviceActivity::open();
    if (!opened) return std::nullopt;
    activity_ = std::move(*opened);
  }
  auto reading = activity_->read();
  // Dropping the failed connection makes the next pass open a new one.
  if (!reading) activity_.reset();
  return reading;
}

void hooks_watchdog_thread() {
  HookState& state = hook_state();
  HooksWatchdog watchdog;
  DeviceActivityReader devices;
  for (;;) {
    std::this_thread::sleep_for(pass_interval);
    if (state.hook_thread_id.load() == 0) continue;
    const auto reading = devices.read();
    const std::uint32_t now = platform::tick_ms();
    if (auto line = watchdog.pass(state, input_seen(now, reading), now)) platform::write_stderr(*line);
  }
}

}  // namespace mv::app
