/*
 * Finds the per-user folders the program writes to, makes and checks folders that only this user
 * owns and may enter, and reads or replaces small files through raw POSIX descriptors. Folder
 * lookup tries environment variables, then the password database, then the temporary folder, and
 * locate_profile_folder records which root it used. Descriptor closes its descriptor on every
 * early return, while its close() lets replace_file see the error that close reports.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  // sysconf returns -1 when it sets no limit, and 16384 bytes is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into `buffer`, so the path copies it before the vector is freed.
  return std::filesystem::path(found->pw_dir);
}

// Must run right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes a descriptor when it leaves scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error that close() found (a late write error, say).
  std::error_code close() {
    // fd_ is cleared first, so the destructor never closes the same number again, even when
    // close() fails.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::filesystem::path> config_folder() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return config;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::filesystem::path temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/tmp";
}

ProfileFolder locate_profile_folder(std::string_view app, std::string_view profile) {
  const std::filesystem::path relative = std::filesystem::path(app) / profile;
  if (auto config = config_folder()) return {*config, relative, false};
  return {temp_folder(), relative, true};
}

std::filesystem::path profile_folder(std::string_view app, std::string_view profile) {
  return locate_profile_folder(app, profile).path();
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& root,
                                                       const std::filesystem::path& relative) {
  std::error_code error;
  // The root is only created, with default permissions, and is never checked.
  std::filesystem::create_directories(root, error);
  if (error) return std::unexpected(error.message());
  std::filesystem::path folder = root;
  for (const auto& part : relative) {
    folder /= part;
    // An existing entry passes here; lstat below decides whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error().message());
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this name fails S_ISDIR.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(last_error().message());
    if (!S_ISDIR(info.st_mode)) return std::unexpected("the folder " + folder.string() + " is not a real folder");
    if (info.st_uid != ::geteuid())
      return std::unexpected("the folder " + folder.string() + " belongs to another user");
    // 07777 also takes in the setuid, setgid and sticky bits, so modes 0755 and 01700 both become
    // 0700. A folder already at 0700 is not touched.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
      return std::unexpected(last_error().message());
  }
  return {};
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
  // Example: /home/a/.config/app gives root /home/a/.config and relative app, so only the last
  // folder is checked and made private.
  return create_private_folder(folder.parent_path(), folder.filename());
}

bool is_private_folder(const std::filesystem::path& root, const std::filesystem::path& relative) {
  std::filesystem::path folder = root;
  // An empty relative path checks nothing and gives true. Mode 0500 passes too, since only group
  // and other bits are refused.
  for (const auto& part : relative) {
    folder /= part;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
      return false;
    }
  }
  return true;
}

namespace {

enum class Owner { Anyone, ThisUser };

std::expected<std::string, std::error_code> read_small(const std::filesystem::path& file, std::size_t max_bytes,
                                                       Owner owner) {
  // O_NONBLOCK keeps open() from waiting for a writer on a FIFO. The checks below use fstat on
  // this descriptor, so they describe the file that is actually read.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_supported));
  if (owner == Owner::ThisUser && info.st_uid != ::geteuid()) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }

  // The file may grow while it is read: never take more than the limit.
  std::string content(max_bytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // The buffer holds one byte more than the limit, so filling it shows the file grew past
  // max_bytes. Example: with max_bytes 4 and a file grown to 6 bytes, 5 bytes are read and the
  // call fails.
  if (filled > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  content.resize(filled);
  return content;
}

}  // namespace

std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& file, std::size_t max_bytes) {
  return read_small(file, max_bytes, Owner::Anyone);
}

std::expected<std::string, std::error_code> read_own_small_file(const std::filesystem::path& file,
                                                                std::size_t max_bytes) {
  return read_small(file, max_bytes, Owner::ThisUser);
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";

  // O_NOFOLLOW refuses a symbolic link at the temporary name, and O_TRUNC clears a temporary left
  // by an earlier failure. The mode 0666 is narrowed by the umask.
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked, so the loop resumes where it stopped.
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    written += static_cast<std::size_t>(put);
  }
  // On the disk before the rename, so that a crash cannot leave an empty file behind.
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  // Some write errors only show up at close, so its result is checked.
  if (auto error = fd.close()) return std::unexpected(error);
  if (::rename(temporary.c_str(), file.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace mv::platform
