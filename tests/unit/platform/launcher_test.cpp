#include "platform/launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/scoped_env.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mv-launcher-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A stand-in browser that writes each of its arguments on a line of its own.
  fs::path recording_browser() {
    const fs::path script = dir_ / "browser";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                 (dir_ / "args.tmp").string() + "\"\nmv \"" + (dir_ / "args.tmp").string() + "\" \"" +
                                 (dir_ / "args").string() + "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  std::string wait_for_args() {
    for (int i = 0; i < 500 && !fs::exists(dir_ / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir_ / "args");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
  test::ScopedEnv browser_{"BROWSER"};
};

TEST_F(Launcher, PassesTheUrlAsOneArgumentWithoutAShell) {
  ::setenv("BROWSER", recording_browser().c_str(), 1);
  const std::string url = "http://127.0.0.1:9/page?a=1&b=$(touch x);c 'd' \"e\"";
  ASSERT_TRUE(open_url(url).has_value());
  EXPECT_EQ(wait_for_args(), url + "\n");
}

TEST_F(Launcher, FailsWhenTheProgramCannotStart) {
  ::setenv("BROWSER", (dir_ / "missing-browser").c_str(), 1);
  EXPECT_FALSE(open_url("http://127.0.0.1/").has_value());
}

TEST_F(Launcher, RefusesTextsThatCannotBeAUrl) {
  ::setenv("BROWSER", recording_browser().c_str(), 1);
  for (const char* text : {"", "--help", "http://x/\nsecond"}) EXPECT_FALSE(open_url(text).has_value()) << text;
}

}  // namespace
}  // namespace mv::platform
