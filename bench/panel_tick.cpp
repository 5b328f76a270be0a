// Cost of the panel's 33 ms tick on the UI thread, and of the band scope row it
// builds every other tick.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "panel/band_scope.h"
#include "panel/radio_state.h"
#include "panel/tick.h"

namespace {

using namespace mv;
using namespace mv::panel;

RadioState make_state() {
  ::setenv("MV_VOICE_FAKE", "1", 1);
  auto hub = voice::VoiceHub::create([](const voice::HubEvent&) {});
  if (!hub) std::abort();
  auto [sender, receiver] = make_ui_channel();
  RadioState state = make_radio_state(RadioSetup{.settings = {},
                                                 .profile = "bench",
                                                 .session_token = std::nullopt,
                                                 .hub = *hub,
                                                 .ptt_config = std::make_shared<app::PttConfig>("CapsLock"),
                                                 .api = service::ApiClient::create("http://127.0.0.1:9"),
                                                 .ui_sender = std::move(sender),
                                                 .ui_receiver = std::move(receiver)});
  state.start_job = [](const char*, std::function<void()>) {};
  state.session_status = SessionStatus::online();
  return state;
}

void BM_ScopeRow(benchmark::State& bench) {
  RadioState state = make_state();
  for (int i = 0; i < bench.range(0); ++i) {
    state.speakers.push_back({"mv_1465", "peer" + std::to_string(i), 146'510'000u + 5'000u * i, 0.5f, true, true});
  }
  for (auto _ : bench) {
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

}  // namespace

BENCHMARK_MAIN();
