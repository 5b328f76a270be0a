#pragma once
// Output of the system tests' native programs: whole lines on standard output, flushed
// at once and never interleaved across threads; times as CLOCK_MONOTONIC nanoseconds,
// comparable with other processes on the same machine.

#include <time.h>

#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>

inline std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline void print_line(const std::string& line) {
  static std::mutex output_mutex;
  std::lock_guard lock(output_mutex);
  std::cout << line << '\n' << std::flush;
}
