/*
 * Tests the platform folder helpers: where the config folder comes from, reading small files,
 * replacing a file through a temporary sibling, and creating or checking a chain of owner-only
 * folders below a shared root. Environment variables are set per block with ScopedEnv, and files
 * live in throwaway TempFolder trees, so each case starts from a known state.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using mv::platform::config_folder;
using mv::platform::profile_folder;
using mv::platform::read_small_file;
using mv::platform::replace_file;

using mv::test::ScopedEnv;

using mv::test::TempFolder;

// Writes in binary mode so the file holds exactly the given bytes, which the size limits below
// depend on.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// XDG_CONFIG_HOME is used only when it is absolute; otherwise HOME with .config appended is used.
TEST(Folders, ConfigFolderFollowsXdgThenHome) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/config");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(config_folder(), fs::path("/x/config"));
    EXPECT_EQ(profile_folder("MarovaneRadio", "default"), fs::path("/x/config/MarovaneRadio/default"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(config_folder(), fs::path("/home/someone/.config"));
  }
  {
    // Relative and empty values are not folders to rely on.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(config_folder(), fs::path("/home/someone/.config"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "");
    // The account's home folder from the user database; root's is absolute.
    auto folder = config_folder();
    // With both variables empty the folder comes from the user database, so only its shape is
    // checked, not the exact path.
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_EQ(folder->filename(), ".config");
  }
}

TEST(Folders, TempFolderStandsInForAMissingConfigFolder) {
  ScopedEnv tmp("TMPDIR", "/var/tmp");
  EXPECT_EQ(mv::platform::temp_folder(), fs::path("/var/tmp"));
}

TEST(Folders, ReadsOnlyWholeSmallRegularFiles) {
  TempFolder dir;
  write(dir.path() / "small", "hello");
  // The limit is inclusive: 100 bytes are read, 101 are refused, and an empty file gives an empty
  // string rather than no value.
  write(dir.path() / "exact", std::string(100, 'x'));
  write(dir.path() / "large", std::string(101, 'x'));
  write(dir.path() / "empty", "");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(read_small_file(dir.path() / "small", 100), "hello");
  EXPECT_EQ(read_small_file(dir.path() / "exact", 100)->size(), 100u);
  EXPECT_EQ(read_small_file(dir.path() / "empty", 100), "");
  EXPECT_FALSE(read_small_file(dir.path() / "large", 100).has_value());
  EXPECT_FALSE(read_small_file(dir.path() / "missing", 100).has_value());
  EXPECT_FALSE(read_small_file(dir.path() / "folder", 100).has_value());
  EXPECT_FALSE(read_small_file(dir.path() / "pipe", 100).has_value());  // and does not block
  // /dev/zero is a character device with no end, so it has to be refused as not a regular file
  // rather than by how much is read.
  EXPECT_FALSE(read_small_file("/dev/zero", 100).has_value());
}

TEST(Folders, ReplaceFileSwapsInTheNewText) {
  TempFolder dir;
  const fs::path file = dir.path() / "f.json";
  ASSERT_TRUE(replace_file(file, "one").has_value());
  EXPECT_EQ(read_small_file(file, 100), "one");
  ASSERT_TRUE(replace_file(file, "two, longer").has_value());
  EXPECT_EQ(read_small_file(file, 100), "two, longer");
  // The new text goes to the path with .tmp appended and is renamed over the target, so a
  // successful replace leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(dir.path() / "f.json.tmp"));

  // A folder in the file's place: the rename fails and the folder stays.
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "inside");
  // The rename cannot replace a non-empty folder, so replace_file reports failure and the written
  // temporary file stays at blocked.tmp.
  EXPECT_FALSE(replace_file(blocked, "text").has_value());
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(read_small_file(dir.path() / "blocked.tmp", 100), "text");

  // A missing parent folder makes even the temporary file impossible to create.
  EXPECT_FALSE(replace_file(dir.path() / "no-such-folder" / "f", "x").has_value());

  // A link planted as the temporary file is not written through.
  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "theirs";
  fs::create_symlink(target, dir.path() / "linked.json.tmp");
  // The .tmp name is already a symlink to another file; replace_file must fail rather than open
  // it, leaving the target's text and never creating linked.json.
  EXPECT_FALSE(replace_file(dir.path() / "linked.json", "ours").has_value());
  EXPECT_EQ(read_small_file(target, 100), "theirs");
  EXPECT_FALSE(fs::exists(dir.path() / "linked.json"));
}

TEST(Folders, PrivateFolderChainBelowASharedRoot) {
  TempFolder shared;
  const fs::path relative = fs::path("MarovaneRadio") / "default";
  EXPECT_FALSE(mv::platform::is_private_folder(shared.path(), relative));
  ASSERT_TRUE(mv::platform::create_private_folder(shared.path(), relative).has_value());
  EXPECT_TRUE(mv::platform::is_private_folder(shared.path(), relative));
  for (const fs::path& folder : {shared.path() / "MarovaneRadio", shared.path() / relative}) {
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    // Both the new intermediate folder and the last one get mode 0700 exactly, checked with lstat
    // so that a link would not be followed.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }

  // A link in the place of any folder of the chain is neither followed nor accepted.
  TempFolder elsewhere;
  TempFolder planted;
  // The first folder of the chain is a link to another temp folder; creating must fail without
  // making default inside that other folder.
  fs::create_directory_symlink(elsewhere.path(), planted.path() / "MarovaneRadio");
  EXPECT_FALSE(mv::platform::create_private_folder(planted.path(), relative).has_value());
  EXPECT_FALSE(mv::platform::is_private_folder(planted.path(), relative));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "default"));

  // A folder of another user in the chain is refused.
  if (::geteuid() == 0) {
    TempFolder foreign;
    fs::create_directories(foreign.path() / "MarovaneRadio");
    ASSERT_EQ(::chown((foreign.path() / "MarovaneRadio").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(mv::platform::create_private_folder(foreign.path(), relative).has_value());
    EXPECT_FALSE(mv::platform::is_private_folder(foreign.path(), relative));
    EXPECT_FALSE(fs::exists(foreign.path() / relative));
  }
}

}  // namespace
