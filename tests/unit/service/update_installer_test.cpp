// Starting the installer, and the private folder and file the download saves it in.

#include "service/update_installer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using mv::service::run_installer;

// Reads the whole file as bytes. A missing file gives an empty string, so the callers' comparisons
// fail instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own temporary folder, where the recorder script and its output live.
class UpdateInstaller : public ::testing::Test {
 protected:

  // A stand-in installer that writes its arguments, one a line, then its pid and session.
  fs::path write_recorder() {
    // The space in the script's name checks that the installer path itself is passed as one
    // argument.
    const fs::path script = dir_ / "setup 1.sh";
    // The script writes to args.tmp and renames it to args only when it is done, so wait_for_args
    // never reads a half-written file. Field 6 of /proc/$$/stat is the session id, and /proc/$$/fd
    // lists the descriptors the script holds.
    std::ofstream(script) << "#!/bin/sh\n"
                             "out=\"$(dirname \"$0\")/args\"\n"
                             "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                             "  echo \"pid=$$ sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                             "  for f in /proc/$$/fd/*; do echo \"fd $(readlink \"$f\")\"; done; } > \"$out.tmp\"\n"
                             "mv \"$out.tmp\" \"$out\"\n";
    // Owner read, write and execute, so the script can be started directly through its #! line.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  std::string wait_for_args() {
    const fs::path args = dir_ / "args";
    // Polls for at most 1000 × 10 ms, about ten seconds, because run_installer returns before the
    // started process has written anything.
    for (int i = 0; i < 1000 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(args);
  }

  mv::test::TempFolder folder_{"mv-update-inst"};
  // Declared after folder_, so it is bound only once folder_ exists, since members are initialized
  // in declaration order.
  const fs::path& dir_ = folder_.path();
};

TEST_F(UpdateInstaller, FolderWithSpacesIsOneArgument) {
  const fs::path program_folder = dir_ / "Marovane Radio" / "two  spaces";
  fs::create_directories(program_folder);
  // The program path's parent folder, doubled space intact, must reach the installer as one /D=
  // argument after /S and /R.
  ASSERT_TRUE(run_installer(write_recorder(), program_folder / "marovane-radio").has_value());
  const std::string recorded = wait_for_args();
  const std::string expected_args = "/S\n/R\n/D=" + program_folder.string() + "\n";
  ASSERT_TRUE(recorded.starts_with(expected_args)) << recorded;
  // The installer leads a session of its own.
  std::istringstream tail(recorded.substr(expected_args.size()));
  std::string pid, sid;
  tail >> pid >> sid;
  // With the 'pid=' and 'sid=' prefixes cut off, the same number means the process leads its own
  // session.
  EXPECT_EQ(pid.substr(4), sid.substr(4)) << recorded;
}

TEST_F(UpdateInstaller, InheritsNoDescriptorButTheStandardStreams) {
  // Opened the way a library might: without close-on-exec.
  const fs::path marker = dir_ / "open-in-the-radio";
  std::ofstream(marker) << "x";
  // The descriptor stays open while the installer starts and is closed only after it has reported,
  // so an inherited copy would show up in the listing.
  const int fd = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(fd, 3);
  ASSERT_TRUE(run_installer(write_recorder(), dir_ / "radio").has_value());
  const std::string recorded = wait_for_args();
  ::close(fd);
  // The first check proves the listing ran at all, which gives meaning to the second check, that
  // the marker's path is absent.
  EXPECT_NE(recorded.find("fd "), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find(marker.string()), std::string::npos) << recorded;
}

TEST_F(UpdateInstaller, RunningExecutableFolder) {
  const auto executable = mv::platform::current_executable();
  ASSERT_TRUE(executable.has_value());
  EXPECT_TRUE(executable->is_absolute());
  // Without a program path, the installer is pointed at the folder of the running executable.
  ASSERT_TRUE(run_installer(write_recorder()).has_value());
  EXPECT_TRUE(wait_for_args().starts_with("/S\n/R\n/D=" + executable->parent_path().string() + "\n"));
}

TEST_F(UpdateInstaller, Failures) {
  // A relative name has no parent folder, so nothing is started. The other failures carry the
  // system's error text for the failed start.
  EXPECT_EQ(run_installer(write_recorder(), "marovane-radio"), std::unexpected(std::string("no folder")));
  EXPECT_EQ(run_installer(dir_ / "missing.exe", dir_ / "radio"),
            std::unexpected(std::string("No such file or directory")));
  const fs::path not_executable = dir_ / "plain.exe";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(run_installer(not_executable, dir_ / "radio"), std::unexpected(std::string("Permission denied")));
}

TEST_F(UpdateInstaller, SavedProgramIsPrivateAndStartable) {
  const fs::path folder = dir_ / "tmp" / "radio-update-0.2.0";
  ASSERT_TRUE(mv::platform::create_private_folder(folder).has_value());
  // Creating an existing private folder again succeeds.
  ASSERT_TRUE(mv::platform::create_private_folder(folder).has_value());  // already there: fine
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // 07777 masks off the file-type bits and keeps the permission, setuid, setgid and sticky bits,
  // which must be exactly owner-only.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  const fs::path file = folder / "setup.sh";
  const std::string script = "#!/bin/sh\n";
  const std::vector<std::uint8_t> bytes(script.begin(), script.end());
  // An older, longer file with other permissions is already in place. Saving must truncate it to
  // the new bytes and reset the mode to 0700.
  std::ofstream(file) << "older and longer content";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(mv::platform::save_program_file(file, bytes).has_value());
  EXPECT_EQ(read_file(file), script);
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A link planted in the file's place is not followed.
  const fs::path link = folder / "link.sh";
  fs::create_symlink(dir_ / "elsewhere", link);
  // Saving through the planted link fails, and the link's target is never created.
  EXPECT_FALSE(mv::platform::save_program_file(link, bytes).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));

  // A file of another user in the file's place is left alone.
  if (geteuid() == 0) {
    const fs::path foreign = folder / "foreign.sh";
    std::ofstream(foreign) << "theirs";
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(mv::platform::save_program_file(foreign, bytes).has_value());
    EXPECT_EQ(read_file(foreign), "theirs");
  }

  // A link planted in the folder's place is refused.
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "tmp" / "radio-update-0.3.0");
  // The folder's name already exists as a link to a real directory. Creating it as private must
  // fail instead of reusing the link's target.
  EXPECT_FALSE(mv::platform::create_private_folder(dir_ / "tmp" / "radio-update-0.3.0").has_value());

  // A folder below a regular file cannot be created: the system's text.
  std::ofstream(dir_ / "file") << "x";
  // The failure's text is the system's message for the error, here for a path part that is a
  // regular file.
  EXPECT_EQ(mv::platform::create_private_folder(dir_ / "file" / "radio-update-1"),
            std::unexpected(std::string("Not a directory")));
}

}  // namespace
