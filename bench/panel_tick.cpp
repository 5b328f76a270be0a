// Cost of the panel's 33 ms tick on the UI thread, and of the band scope row it
// builds every other tick.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "panel/band_scope.h"
#include "panel/channels.h"
#include "panel/radio_state.h"
#include "panel/tick.h"
#include "voice/fake_devices.h"

namespace {

using namespace mv;
using namespace mv::panel;

// Builds a radio state on a synthetic-device hub; the benchmarks cannot run without one, so
// failure aborts.
RadioState make_state() {
  auto hub = voice::VoiceHub::create([](const voice::HubEvent&) {}, voice::synthetic_device_backend());
  if (!hub) std::abort();
  auto [sender, receiver] = make_ui_channel();
  RadioState state = make_radio_state(RadioSetup{.settings = {},
                                                 .profile = "bench",
                                                 .session_token = std::nullopt,
                                                 .hub = *hub,
                                                 .ptt_config = std::make_shared<panel::PttConfig>("CapsLock"),
                                                 .api = service::ApiClient::create("http://127.0.0.1:9"),
                                                 .ui_sender = std::move(sender),
                                                 .ui_receiver = std::move(receiver)});
  // The job starter ignores the job and reports success, so ticks never run background work.
  state.start_job = [](const char*, std::function<void()>) { return true; };
  state.session_status = SessionStatus::online();
  return state;
}

void BM_ScopeRow(benchmark::State& bench) {
  RadioState state = make_state();
  // Adds range(0) speakers at 146.51 MHz plus 5 kHz each: i=0 gives 146,510,000 and i=3 gives
  // 146,525,000.
  for (int i = 0; i < bench.range(0); ++i) {
    state.speakers.push_back({"mv_1465", "peer" + std::to_string(i), 146'510'000u + 5'000u * i, 0.5f, true, true});
  }
  for (auto _ : bench) {
    // Each call builds the row for the same instant, state.now().
    build_scope_row(state, state.now());
    benchmark::DoNotOptimize(state.band_scope.front());
  }
}
BENCHMARK(BM_ScopeRow)->Arg(0)->Arg(4);

void BM_Tick(benchmark::State& bench) {
  RadioState state = make_state();
  for (auto _ : bench) radio_tick(state);
}
BENCHMARK(BM_Tick);

// The tick as the window runs it: four memories stored, the two rooms of 146.5200 MHz
// held, the clock moving 33 ms per tick (so every other tick adds a band scope row).
void BM_TickWithRooms(benchmark::State& bench) {
  ::setenv("MV_VOICE_FAKE", "1", 1);
  auto [sender, receiver] = make_ui_channel();
  // Hub events are forwarded into the same UI channel the state reads.
  auto hub = voice::VoiceHub::create(voice_event_forwarder(sender));
  if (!hub) std::abort();
  // Shared by the clock lambda and the loop, which moves it on 33 ms per iteration, so the tick
  // sees simulated time.
  auto now = std::make_shared<Instant>(std::chrono::steady_clock::now());
  service::Settings settings;
  settings.memories = {service::Memory{145'500'000, std::nullopt}, service::Memory{146'520'000, 12},
                       service::Memory{433'000'000, std::nullopt}, service::Memory{438'500'000, 3}};
  RadioState state = make_radio_state(RadioSetup{.settings = settings,
                                                 .profile = "bench",
                                                 .session_token = "bench-token",
                                                 .hub = *hub,
                                                 .ptt_config = std::make_shared<panel::PttConfig>("CapsLock"),
                                                 .api = service::ApiClient::create("http://127.0.0.1:9"),
                                                 .ui_sender = sender,
                                                 .ui_receiver = std::move(receiver),
                                                 .input_devices = {},
                                                 .output_devices = {},
                                                 .clock = [now] { return *now; }});
  state.start_job = [](const char*, std::function<void()>) { return true; };
  state.session_status = SessionStatus::online();
  // The retune is cleared and the update check moved 24 h ahead, putting both out of reach of the
  // run.
  state.retune_at = std::nullopt;
  state.next_update_check = *now + std::chrono::hours(24);
  // Every channel named for the tuned frequency and tone is marked connected before the loop.
  for (const auto& name : channel_names(settings.hz, settings.tone)) state.channels[name] = ChannelState::connected();
  for (auto _ : bench) {
    *now += std::chrono::milliseconds(33);
    radio_tick(state);
  }
  // Read after the loop, so the counters show the state the ticks left.
  bench.counters["rooms"] = static_cast<double>(state.channels.size());
  bench.counters["scope_rows"] = static_cast<double>(state.band_scope.size());
}
// Five repetitions, with only their aggregates reported.
BENCHMARK(BM_TickWithRooms)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
