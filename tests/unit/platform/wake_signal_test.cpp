#include "platform/wake_signal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace mv::platform {
namespace {

// A pipe whose two ends lie at `from` or above.
struct Pipe {
  int read_end = -1, write_end = -1;
  explicit Pipe(int from) {
    int fds[2];
    if (pipe(fds) != 0) return;
    read_end = fcntl(fds[0], F_DUPFD_CLOEXEC, from);
    write_end = fcntl(fds[1], F_DUPFD_CLOEXEC, from);
    close(fds[0]);
    close(fds[1]);
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  void put() const { ASSERT_EQ(write(write_end, "x", 1), 1); }
};

// Holds every descriptor below `limit`, so that the next ones opened lie past it.
class CrowdedDescriptors {
 public:
  explicit CrowdedDescriptors(int limit) {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    saved_ = now;
    if (now.rlim_cur < static_cast<rlim_t>(limit) + 64 && now.rlim_max >= static_cast<rlim_t>(limit) + 64) {
      now.rlim_cur = static_cast<rlim_t>(limit) + 64;
      setrlimit(RLIMIT_NOFILE, &now);
    }
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
      if (fd >= limit - 1) break;
    }
  }
  ~CrowdedDescriptors() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool full(int limit) const { return !held_.empty() && held_.back() >= limit - 1; }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST(WaitForInput, TellsInputFromAWakeUpWhicheverComesFirst) {
  struct Case {
    const char* what;
    bool input, wake_up;
    WaitEnd expected;
  };
  const Case cases[] = {
      {"input", true, false, WaitEnd::Input},
      {"wake-up", false, true, WaitEnd::Woken},
      {"both: the wake-up wins", true, true, WaitEnd::Woken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WakeSignal wake;
    Pipe input(3);
    if (c.input) input.put();
    if (c.wake_up) wake.wake();
    EXPECT_EQ(wait_for_input(input.read_end, wake), c.expected);
    // A wake-up is taken by the wait that ends on it; the input stays to be read.
    if (c.input) EXPECT_EQ(wait_for_input(input.read_end, wake), WaitEnd::Input);
  }
}

// A process that inherited many descriptors gets its connection and its pipe past the
// 1024 that an fd_set holds.
TEST(WaitForInput, WorksOnDescriptorsPast1023) {
  CrowdedDescriptors crowd(1100);
  if (!crowd.full(1100)) GTEST_SKIP() << "cannot hold 1100 descriptors here";
  WakeSignal wake;
  ASSERT_GE(wake.read_fd(), 1024);
  Pipe input(1500);
  ASSERT_GE(input.read_end, 1500);

  input.put();
  EXPECT_EQ(wait_for_input(input.read_end, wake), WaitEnd::Input);
  wake.wake();
  EXPECT_EQ(wait_for_input(input.read_end, wake), WaitEnd::Woken);
}

}  // namespace
}  // namespace mv::platform
