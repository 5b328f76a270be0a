/*
 * Fills a buffer from getrandom, going on after short reads and interruptions, and falls back to
 * reading /dev/urandom when getrandom fails.
 */
#include "platform/random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace mv::platform {

namespace {

bool from_getrandom(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any error other than EINTR gives up here, so fill_random moves on to /dev/urandom.
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool from_urandom(std::span<std::byte> out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file or an error stops the loop; the byte count then tells whether the buffer was
    // filled.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == out.size();
}

}  // namespace

bool fill_random(std::span<std::byte> out) { return from_getrandom(out) || from_urandom(out); }

}  // namespace mv::platform
