#include "platform/launcher.h"

#include "platform/ascii_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

extern char** environ;

namespace mv::platform {
namespace {

bool is_web_url(std::string_view url) {
  if (!starts_with_ignoring_ascii_case(url, "http://") && !starts_with_ignoring_ascii_case(url, "https://"))
    return false;
  return std::ranges::none_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it names a path, else the first executable of that
// name along $PATH. Found before forking, where nothing may allocate.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

// A descriptor of 3 or more, so that closing everything from 3 up in a child keeps
// the standard streams and nothing else.
int above_standard_streams(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

void close_all_but(int keep) {
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
  ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
}

// Runs in the forked watcher, where only async-signal-safe calls are allowed: starts the
// launcher, waits for it and writes '0' (status 0) or '1' into the report pipe.
[[noreturn]] void watch_launcher(const char* path, char* const argv[], char* const envp[], int report) {
  // The launcher and its browser outlive this process's terminal and signals.
  ::setsid();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigemptyset(&plain.sa_mask);
  ::sigaction(SIGCHLD, &plain, nullptr);  // an ignored SIGCHLD would reap the launcher for us
  ::sigaction(SIGPIPE, &plain, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  close_all_but(report);

  const pid_t launcher = ::_Fork();
  if (launcher == 0) {
    ::close_range(3, ~0U, 0);
    ::execve(path, argv, envp);
    ::_exit(127);
  }
  char outcome = '1';
  if (launcher > 0) {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(launcher, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done == launcher && WIFEXITED(status) && WEXITSTATUS(status) == 0) outcome = '0';
  }
  while (::write(report, &outcome, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace

UrlLaunch::UrlLaunch(UrlLaunch&& other) noexcept
    : status_fd_(std::exchange(other.status_fd_, -1)), state_(other.state_) {}

UrlLaunch& UrlLaunch::operator=(UrlLaunch&& other) noexcept {
  if (this != &other) {
    if (status_fd_ >= 0) ::close(status_fd_);
    status_fd_ = std::exchange(other.status_fd_, -1);
    state_ = other.state_;
  }
  return *this;
}

UrlLaunch::~UrlLaunch() {
  if (status_fd_ >= 0) ::close(status_fd_);
}

UrlLaunch::State UrlLaunch::state() {
  if (state_ != State::Running || status_fd_ < 0) return state_;
  char outcome = 0;
  const ssize_t n = ::read(status_fd_, &outcome, 1);
  if (n < 0) return state_;  // nothing yet (or interrupted): ask again later
  // No byte at all: the watcher died without a word; the page may well be open.
  state_ = (n == 1 && outcome == '1') ? State::Failed : State::Opened;
  ::close(std::exchange(status_fd_, -1));
  return state_;
}

std::expected<UrlLaunch, std::string> open_url(std::string_view url) {
  if (!is_web_url(url)) return std::unexpected("not a web page URL");

  std::string program = "xdg-open";
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
    // $BROWSER may list several programs separated by ':'; the first one is used.
    program = std::string(browser).substr(0, std::string_view(browser).find(':'));
    if (program.empty()) program = "xdg-open";
  }
  const auto path = find_program(program);
  if (!path) return std::unexpected("cannot start " + program + ": " + std::strerror(ENOENT));
  std::string argument(url);
  std::vector<char*> argv = {const_cast<char*>(path->c_str()), argument.data(), nullptr};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const int read_end = above_standard_streams(fds[0]);
  const int write_end = above_standard_streams(fds[1]);
  if (read_end < 0 || write_end < 0) {
    const int error = errno;
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
    return std::unexpected(std::string(std::strerror(error)));
  }

  // Fork twice: the first child ends at once, so the watcher below it belongs to the
  // system's reaper, and this process has nothing to wait for beyond that first child.
  const pid_t first = ::_Fork();
  if (first == 0) {
    const pid_t watcher = ::_Fork();
    if (watcher == 0) watch_launcher(argv[0], argv.data(), environ, write_end);
    ::_exit(watcher < 0 ? 1 : 0);
  }
  const int fork_error = errno;
  ::close(write_end);
  if (first < 0) {
    ::close(read_end);
    return std::unexpected("cannot start " + program + ": " + std::strerror(fork_error));
  }
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(read_end);
    return std::unexpected("cannot start " + program);
  }
  (void)::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) | O_NONBLOCK);
  return UrlLaunch(read_end);
}

}  // namespace mv::platform
