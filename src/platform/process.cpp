/*
 * Wraps POSIX calls to read the executable's path from /proc, spawn a detached program with
 * posix_spawn, and write an executable file through a single descriptor. The spawn builds a
 * null-terminated argv over string copies it owns. It then sets up attributes and file actions,
 * each held in a wrapper that destroys it only if its init succeeded. Every failure comes back as
 * the system's text for the error code.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

extern char** environ;

namespace mv::platform {
namespace {

std::string error_text(int code) { return std::generic_category().message(code); }

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  // Runs at construction, so status records whether the destructor has anything to destroy.
  int status = posix_spawnattr_init(&attributes);
  ~SpawnAttributes() {
    if (status == 0) posix_spawnattr_destroy(&attributes);
  }
};

struct SpawnFileActions {
  posix_spawn_file_actions_t actions;
  int status = posix_spawn_file_actions_init(&actions);
  ~SpawnFileActions() {
    if (status == 0) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                std::span<const std::string> args) {
  std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  // argv needs mutable char pointers, so the arguments are copied into strings owned here; they
  // outlive the posix_spawn call that reads them.
  std::vector<std::string> arg_copies(args.begin(), args.end());
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  // posix_spawn takes an argv that ends with a null pointer.
  argv.push_back(nullptr);

  SpawnAttributes spawn;
  if (spawn.status != 0) return std::unexpected(error_text(spawn.status));
  // Its own session: the program outlives ours and gets no signals meant for us.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // SETSIGMASK with the empty set below means the child starts with no blocked signals, whatever
  // this thread blocks.
  if (int status = posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
      status != 0) {
    return std::unexpected(error_text(status));
  }
  if (int status = posix_spawnattr_setsigmask(&spawn.attributes, &no_signals); status != 0) {
    return std::unexpected(error_text(status));
  }
  // Only the standard streams: whatever else this process has open (connections, the
  // credential store's bus, sound devices) stays here, whether or not it is close-on-exec.
  SpawnFileActions files;
  if (files.status != 0) return std::unexpected(error_text(files.status));
  // Closes every descriptor from 3 upward in the child, leaving only 0, 1 and 2.
  if (int status = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3); status != 0) {
    return std::unexpected(error_text(status));
  }
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the path is used as given, no search, no shell.
  if (int status = posix_spawn(&pid, program_text.c_str(), &files.actions, &spawn.attributes, argv.data(), environ);
      status != 0) {
    return std::unexpected(error_text(status));
  }
  return {};
}

std::expected<void, std::string> save_program_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes) {
  const std::span<const std::uint8_t> whole[] = {bytes};
  return save_program_file(path, whole);
}

std::expected<void, std::string> save_program_file(const std::filesystem::path& path,
                                                   std::span<const std::span<const std::uint8_t>> pieces) {
  // O_NOFOLLOW makes open fail on a symbolic link; the mode 0700 applies only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(error_text(errno));
  std::expected<void, std::string> result;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result = std::unexpected(error_text(errno));
  } else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    // Someone else's file in our place could be changed after we wrote it.
    result = std::unexpected("the file " + path.string() + " is not a file of this user");
  } else if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0700) != 0) {  // an existing file keeps its old mode
    result = std::unexpected(error_text(errno));
  }
  // Pieces go out in order; once result holds an error, the inner loop no longer runs and nothing
  // more is written.
  for (const auto bytes : pieces) {
    std::size_t written = 0;
    while (result && written < bytes.size()) {
      // write may take fewer bytes than asked; written advances by what it took, and the loop
      // retries the rest.
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = std::unexpected(error_text(errno));
      } else {
        written += static_cast<std::size_t>(n);
      }
    }
  }
  // The descriptor is closed on every path, but a close error is reported only when nothing failed
  // before it.
  if (::close(fd) != 0 && result) result = std::unexpected(error_text(errno));
  return result;
}

}  // namespace mv::platform
