#include "platform/wake_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace mv::platform {

WakeSignal::WakeSignal() {
  if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

WakeSignal::~WakeSignal() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void WakeSignal::wake() {
  const char byte = 1;
  if (fds_[1] >= 0) (void)!write(fds_[1], &byte, 1);  // a full pipe already holds a wake-up
}

void WakeSignal::clear() {
  char buffer[64];
  if (fds_[0] < 0) return;
  while (read(fds_[0], buffer, sizeof buffer) > 0) {
  }
}

WaitEnd wait_for_input(int fd, WakeSignal& wake) {
  // poll, not select: an fd_set holds descriptors below 1024 only.
  pollfd watched[2] = {{fd, POLLIN, 0}, {wake.read_fd(), POLLIN, 0}};  // a negative descriptor is skipped
  for (;;) {
    const int ready = poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (watched[0].revents & POLLNVAL) != 0) return WaitEnd::Failed;
    if (watched[1].revents != 0) {
      wake.clear();
      return WaitEnd::Woken;
    }
    return WaitEnd::Input;  // readable, or hung up: the read tells which
  }
}

}  // namespace mv::platform
