// What the panel's frames cost in the radio's own window: 30 frames a second of paint and
// present, with a band-scope row added every 55 ms as the tick does, for a powered radio
// that is online and idle and for one receiving a station. Prints the CPU time as % of one
// core (all threads, and the drawing thread alone), the median paint and present times and
// the peak resident memory. Needs an X display (Xvfb will do); the window takes the
// display's scale (Xft.dpi: 192 in the X resources gives 2).
//
// Usage: bench_panel_frame [seconds per case = 10]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "panel/band_scope.h"
#include "panel/channels.h"
#include "panel/radio_state.h"
#include "panel/render_radio.h"
#include "platform/cairo_canvas.h"
#include "platform/sdl_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

mv::panel::RadioState radio(bool receiving) {
  mv::panel::RadioState state;
  state.powered = true;
  state.session_status = mv::panel::SessionStatus::online();
  state.settings.hz = 146'520'000;
  state.started_at = Clock::now();
  for (const auto& name : mv::panel::channel_names(state.settings.hz, std::nullopt)) {
    state.channels[name] = mv::panel::ChannelState::connected();
  }
  if (receiving) {
    mv::voice::ActiveSpeaker speaker;
    speaker.channel = mv::panel::channel_names(state.settings.hz, std::nullopt).front();
    speaker.frequency = state.settings.hz + 12'500;
    speaker.level = 0.7f;
    speaker.speaking = speaker.audible = true;
    state.speakers = {speaker};
    state.rx_status = {0.7f, 0.2f, true};
  }
  return state;
}

struct Result {
  double cpu_percent, thread_percent, paint_ms, present_ms;
};

Result run(mv::platform::SdlWindow& window, mv::platform::PanelSurface& surface, bool receiving, double seconds) {
  mv::panel::RadioState state = radio(receiving);
  std::vector<double> paint, present;
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  const double thread_start = cpu_seconds(RUSAGE_THREAD);
  auto next_frame = start;
  auto next_row = start;
  unsigned frame = 0;
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    while (window.next_event(Clock::now())) {
    }
    const auto now = Clock::now();
    if (now >= next_row) {
      mv::panel::build_scope_row(state, now);
      next_row += std::chrono::milliseconds(55);
    }
    if (receiving) state.rx_status.signal = 0.6f + 0.1f * static_cast<float>(frame % 3);  // the meter moves
    const auto t0 = Clock::now();
    mv::panel::render_radio(state, now, surface.canvas());
    const auto t1 = Clock::now();
    window.present(surface.pixels(), surface.width(), surface.height(), surface.stride());
    const auto t2 = Clock::now();
    paint.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    present.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    ++frame;
    next_frame += std::chrono::milliseconds(33);
    std::this_thread::sleep_until(next_frame);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return {100.0 * (cpu_seconds() - cpu_start) / wall, 100.0 * (cpu_seconds(RUSAGE_THREAD) - thread_start) / wall,
          median(paint), median(present)};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  mv::platform::WindowSpec spec{"panel frame", "panel-frame", 820, 430,
                                [](const std::vector<mv::platform::ScreenRect>&) { return std::pair{0.0f, 0.0f}; }};
  auto window = mv::platform::SdlWindow::open(spec);
  if (!window) {
    std::fprintf(stderr, "bench_panel_frame: %s\n", window.error().c_str());
    return 1;
  }
  mv::platform::PanelSurface surface((*window)->scale());
  std::printf("scale %.2f, %.0f s per case, 30 frames/s\n", surface.scale(), seconds);
  for (bool receiving : {false, true}) {
    const Result r = run(**window, surface, receiving, seconds);
    std::printf("%-10s cpu %.1f %% of one core (drawing thread %.1f %%), paint median %.3f ms, present median %.3f ms\n",
                receiving ? "receiving" : "idle", r.cpu_percent, r.thread_percent, r.paint_ms, r.present_ms);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
