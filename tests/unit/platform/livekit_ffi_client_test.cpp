/*
 * Tests loading the LiveKit FFI shared library from a folder, and calling through the process-wide
 * client. Each failure of detail::load_ffi_library must come back as an error string that names
 * its cause, not as a crash. FfiClient::instance must hand back the same client on every call. A
 * request whose required fields are unset must come back as an error.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "platform/livekit/ffi_client.h"
#include "support/temp_folder.h"

namespace mv::livekit {
namespace {

namespace fs = std::filesystem;

using ScratchFolder = mv::test::TempFolder;

// The empty scratch folder holds no liblivekit_ffi.so, so the error must say "not found" and carry
// the full path that was looked at.
TEST(FfiLibraryLoad, MissingLibraryIsAnErrorNamingThePath) {
  ScratchFolder folder;
  auto loaded = detail::load_ffi_library(folder.path());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().find("not found"), std::string::npos) << loaded.error();
  EXPECT_NE(loaded.error().find((folder.path() / "liblivekit_ffi.so").string()), std::string::npos) << loaded.error();
}

TEST(FfiLibraryLoad, UnloadableFilesAreErrors) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& target);
    const char* expected;
  };
  // A directory under the library's name counts as not found rather than unloadable, and a real
  // library without the FFI entry points gets its own message.
  const Case cases[] = {
      {"garbage bytes", [](const fs::path& target) { std::ofstream(target) << "not an ELF file"; }, "cannot be loaded"},
      {"empty file", [](const fs::path& target) { std::ofstream{target}; }, "cannot be loaded"},
      {"folder in its place", [](const fs::path& target) { fs::create_directory(target); }, "not found"},
      {"another shared library",
       [](const fs::path& target) {
         // dladdr on dlopen's own address gives the file of the shared object that defines it: one
         // that loads but has none of the FFI entry points.
         Dl_info info{};
         ASSERT_NE(dladdr(reinterpret_cast<void*>(&::dlopen), &info), 0);
         fs::create_symlink(info.dli_fname, target);
       },
       "entry points are missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so no file left by one case stands at another case's path.
    ScratchFolder folder;
    c.make(folder.path() / "liblivekit_ffi.so");
    auto loaded = detail::load_ffi_library(folder.path());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find(c.expected), std::string::npos) << loaded.error();
  }
}

TEST(FfiClient, LoadsFromTheProgramFolderOnce) {
  auto first = FfiClient::instance();
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = FfiClient::instance();
  ASSERT_TRUE(second.has_value());
  // Equal results show that the second call reused what the first one loaded instead of building a
  // second client.
  EXPECT_EQ(*first, *second);
}

TEST(FfiClient, IncompleteRequestIsAnErrorNotACrash) {
  auto ffi = FfiClient::instance();
  ASSERT_TRUE(ffi.has_value()) << ffi.error();
  proto::FfiRequest request;
  // Selecting this request case with none of its fields set must be refused with an error that
  // mentions "incomplete".
  request.mutable_apm_set_stream_delay();  // required handle and delay left unset
  auto response = (*ffi)->request(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().find("incomplete"), std::string::npos) << response.error();
}

}  // namespace
}  // namespace mv::livekit
