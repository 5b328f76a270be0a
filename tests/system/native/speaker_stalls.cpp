// Plays marked blocks into a speaker through the voice engine's playback stream and
// feeder, the feeder stalling before some of them, for the test that records the sink
// and finds every block in it: block n is the constant 1000 + 4n on every channel, and
// after the last one half a second of silence follows.
//
//   system_speaker_stalls SPEAKER BLOCKS BLOCK:MS...
//
// Each BLOCK:MS stalls the feeder for MS milliseconds before it renders BLOCK. Prints
// "played" once the silence after the last block has been rendered and the speaker
// is closed, or "error TEXT".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console_lines.h"
#include "voice/devices.h"

namespace {

constexpr int kSilentBlocks = 50;

struct Progress {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    print_line("error usage: system_speaker_stalls SPEAKER BLOCKS BLOCK:MS...");
    return 2;
  }
  const std::string speaker = argv[1];
  const int blocks = std::stoi(argv[2]);
  std::map<int, int> stalls;
  for (int i = 3; i < argc; ++i) {
    const std::string stall = argv[i];
    const auto colon = stall.find(':');
    stalls[std::stoi(stall.substr(0, colon))] = std::stoi(stall.substr(colon + 1));
  }

  auto progress = std::make_shared<Progress>();
  auto rendered = std::make_shared<std::atomic<int>>(0);
  // Called by the feeder alone, block after block.
  mv::voice::BlockRenderer render = [=](mv::voice::RenderBlock out) {
    const int n = rendered->fetch_add(1);
    if (auto stall = stalls.find(n); stall != stalls.end())
      std::this_thread::sleep_for(std::chrono::milliseconds(stall->second));
    const auto value = static_cast<std::int16_t>(n < blocks ? 1000 + 4 * n : 0);
    std::fill(out.begin(), out.end(), value);
    if (n == blocks + kSilentBlocks) {
      std::lock_guard lock(progress->mutex);
      progress->done = true;
      progress->done_cv.notify_all();
    }
  };
  auto handle = mv::voice::sound_device_backend()->open_playback(speaker, render);
  if (!handle) {
    print_line("error " + handle.error());
    return 1;
  }
  {
    std::unique_lock lock(progress->mutex);
    if (!progress->done_cv.wait_for(lock, std::chrono::minutes(2), [&] { return progress->done; })) {
      print_line("error the speaker stopped asking for audio");
      return 1;
    }
  }
  handle->reset();
  print_line("played");
  return 0;
}
