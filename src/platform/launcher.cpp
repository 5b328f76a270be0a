#include "platform/launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace mv::platform {

std::expected<void, std::string> open_url(std::string_view url) {
  if (url.empty() || url.front() == '-' ||
      std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return std::unexpected("not a URL");

  std::string program = "xdg-open";
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
    // $BROWSER may list several programs separated by ':'; the first one is used.
    program = std::string(browser).substr(0, std::string_view(browser).find(':'));
    if (program.empty()) program = "xdg-open";
  }
  std::string argument(url);
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The opened program lives in its own process group, away from our signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("cannot start " + program + ": " + std::strerror(rc));

  // Reap the launcher whenever it ends, so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace mv::platform
