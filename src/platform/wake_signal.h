#pragma once

// Waking a thread that waits on a descriptor (an X connection) from another thread:
// a self-pipe, and the wait on both.

namespace mv::platform {

// A self-pipe. A wake-up given while nobody waits is kept until the next wait or clear().
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void wake();   // never blocks; callable from any thread
  void clear();  // forgets pending wake-ups
  int read_fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

enum class WaitEnd { Input, Woken, Failed };

// Waits until `fd` can be read (Input) or `wake` fires (Woken, the wake-up taken); a
// wake-up wins when both are ready. Failed when the wait itself fails.
WaitEnd wait_for_input(int fd, WakeSignal& wake);

}  // namespace mv::platform
