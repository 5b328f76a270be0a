#pragma once

// Looks at this process's threads by the names the system shows for them.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace mv::test {

inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

inline bool has_thread(const std::string& name) {
  const auto names = thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits for the thread to end, up to the limit (a second unless given).
inline bool thread_gone_soon(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(1)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (has_thread(name)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace mv::test
