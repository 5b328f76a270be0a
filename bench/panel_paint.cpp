// Time to paint one frame of the panel at scale 1 and 2, reported as the median per frame
// (median_ms), and what the very first frame of a new surface costs. "steady" repaints the
// same busiest snapshot (an unchanged frame: recorded, found the same, not painted);
// "scrolling" adds a new band-scope row on every frame, so the waterfall and the trace are
// painted anew each time (the tick adds one every 55 ms, that is on about every other
// frame); "switching" goes back and forth between the busiest panel and its menu, which
// changes a lamp and the display, so that each frame is painted whole, the controls' layer
// (which keeps only its latest pixels) included.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "panel/render_radio.h"
#include "panel_scenes.h"
#include "platform/cairo_canvas.h"

namespace {

using mv::panel::PanelSnapshot;

double median_ms(std::vector<double>& samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// Snapshots whose band scope moves on by one row each, the newest row a copy of an older
// one shifted sideways so its brightness steps differ.
std::vector<PanelSnapshot> scrolling_snapshots(std::size_t count) {
  std::vector<PanelSnapshot> frames;
  PanelSnapshot s = mv::panel::testing::busiest_snapshot();
  for (std::size_t i = 0; i < count; ++i) {
    mv::panel::ScopeRow row = s.band_scope[(i * 7) % s.band_scope.size()];
    std::rotate(row.begin(), row.begin() + 1 + i % 5, row.end());
    s.band_scope.push_front(row);
    s.band_scope.pop_back();
    frames.push_back(s);
  }
  return frames;
}

void run(benchmark::State& state, const std::vector<PanelSnapshot>& frames) {
  mv::platform::PanelSurface surface(static_cast<float>(state.range(0)));
  mv::panel::paint_panel(surface.canvas(), frames.front());  // fonts and static layers
  std::vector<double> samples;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    mv::panel::paint_panel(surface.canvas(), frames[i++ % frames.size()]);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(surface.pixels());
  }
  state.counters["median_ms"] = median_ms(samples);
}

void BM_PaintBusiestSteady(benchmark::State& state) { run(state, {mv::panel::testing::busiest_snapshot()}); }

void BM_PaintBusiestScrolling(benchmark::State& state) {
  static const std::vector<PanelSnapshot> frames = scrolling_snapshots(600);
  run(state, frames);
}

// A new surface's first frame: fonts, masks and every layer painted from nothing.
void BM_FirstFrame(benchmark::State& state) {
  const PanelSnapshot snapshot = mv::panel::testing::busiest_snapshot();
  for (auto _ : state) {
    mv::platform::PanelSurface surface(static_cast<float>(state.range(0)));
    mv::panel::paint_panel(surface.canvas(), snapshot);
    benchmark::DoNotOptimize(surface.pixels());
  }
}

void BM_PaintSwitching(benchmark::State& state) {
  PanelSnapshot menu = mv::panel::testing::busiest_snapshot();
  menu.menu = 3;
  run(state, {mv::panel::testing::busiest_snapshot(), menu});
}

BENCHMARK(BM_FirstFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintBusiestSteady)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PaintBusiestScrolling)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PaintSwitching)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
