/*
 * Tests open_url, which starts the program named in BROWSER with a URL and returns a UrlLaunch
 * whose state goes from Running to Opened or Failed. Most tests point BROWSER at a shell script in
 * a temporary folder that writes what it received or inherited to a file, then read that file
 * back. Others use /bin/false, false or true to check the final state, that the child is reaped,
 * and which texts open_url refuses outright.
 */
#include "platform/launcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

class Launcher : public ::testing::Test {
 protected:
  // A stand-in browser that writes each of its arguments on a line of its own.
  fs::path recording_browser() {
    // The script writes args.tmp and then renames it to args. wait_for_args sees the file only
    // once it is complete, because a rename within one folder is atomic.
    const fs::path script = dir_ / "browser";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                 (dir_ / "args.tmp").string() + "\"\nmv \"" + (dir_ / "args.tmp").string() + "\" \"" +
                                 (dir_ / "args").string() + "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  std::string wait_for_args() {
    // Waits up to 500 × 10 ms = 5 s. If the file never appears, it returns an empty string.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir_ / "args");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  test::TempFolder folder_{"mv-launcher"};
  // dir_ refers to folder_'s path. folder_ is declared first, so it exists before dir_ binds to
  // it.
  const fs::path& dir_ = folder_.path();
  test::ScopedEnv browser_{"BROWSER"};
};

// Asks until the launcher has ended (a few seconds at most for the programs used here).
UrlLaunch::State final_state(UrlLaunch& launch) {
  // Polls for at most 1000 × 10 ms = 10 s.
  for (int i = 0; i < 1000 && launch.state() == UrlLaunch::State::Running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return launch.state();
}

TEST_F(Launcher, PassesTheUrlAsOneArgumentWithoutAShell) {
  ::setenv("BROWSER", recording_browser().c_str(), 1);
  // A shell would split this text or run $(touch x). The script must instead receive it as one
  // argument, unchanged.
  const std::string url = "http://127.0.0.1:9/page?a=1&b=$(touch x);c 'd' \"e\"";
  auto launch = open_url(url);
  ASSERT_TRUE(launch.has_value());
  EXPECT_EQ(wait_for_args(), url + "\n");
  EXPECT_EQ(final_state(*launch), UrlLaunch::State::Opened);
}

TEST_F(Launcher, FailsWhenTheProgramCannotStart) {
  ::setenv("BROWSER", (dir_ / "missing-browser").c_str(), 1);
  // A program that cannot start makes open_url itself fail, instead of a launch that ends as
  // Failed.
  EXPECT_FALSE(open_url("http://127.0.0.1/").has_value());
}

TEST_F(Launcher, ALauncherThatExitsWithAnErrorFailed) {
  // Both a full path and a bare name found through PATH must end as Failed when the program exits
  // with an error.
  for (const char* program : {"/bin/false", "false"}) {
    ::setenv("BROWSER", program, 1);
    auto launch = open_url("https://radio.example/sign-in");
    ASSERT_TRUE(launch.has_value()) << program;
    EXPECT_EQ(final_state(*launch), UrlLaunch::State::Failed) << program;
  }
  ::setenv("BROWSER", "true", 1);
  auto launch = open_url("https://radio.example/sign-in");
  ASSERT_TRUE(launch.has_value());
  EXPECT_EQ(final_state(*launch), UrlLaunch::State::Opened);
}

TEST_F(Launcher, LeavesNoChildToReap) {
  ::setenv("BROWSER", "/bin/false", 1);
  auto launch = open_url("https://radio.example/");
  ASSERT_TRUE(launch.has_value());
  ASSERT_EQ(final_state(*launch), UrlLaunch::State::Failed);
  // waitpid(-1, WNOHANG) gives -1 with ECHILD only when the process has no children left, so the
  // launcher's child has been reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Launcher, TheBrowserInheritsOnlyTheStandardStreams) {
  const fs::path marker = dir_ / "open-in-the-radio";
  std::ofstream(marker) << "x";
  // The descriptor stays open across exec unless the launcher closes it. The script lists its open
  // files through /proc, and the marker must not be among them.
  const int fd = ::open(marker.c_str(), O_RDONLY);  // without close-on-exec, as a library might
  ASSERT_GE(fd, 3);
  const fs::path script = dir_ / "listing-browser";
  std::ofstream(script) << "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > \"" +
                               (dir_ / "fds.tmp").string() + "\"\nmv \"" + (dir_ / "fds.tmp").string() + "\" \"" +
                               (dir_ / "args").string() + "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("BROWSER", script.c_str(), 1);
  auto launch = open_url("http://127.0.0.1:9/");
  ASSERT_TRUE(launch.has_value());
  const std::string fds = wait_for_args();
  ::close(fd);
  EXPECT_FALSE(fds.empty());
  EXPECT_EQ(fds.find(marker.string()), std::string::npos) << fds;
}

TEST_F(Launcher, OpensOnlyWebPages) {
  ::setenv("BROWSER", recording_browser().c_str(), 1);
  // Refused: empty text, an option-like word, embedded newlines, non-web schemes, text without a
  // scheme, and a file path.
  for (const char* text : {"", "--help", "http://x/\nsecond", "file:///etc/passwd", "javascript:alert(1)",
                           "mailto:a@b.c", "radio.example/page", "httpx://a/", "/usr/bin/xterm"})
    EXPECT_FALSE(open_url(text).has_value()) << text;
  // The scheme matches regardless of case.
  for (const char* text : {"http://a/", "HTTPS://a/"}) {
    auto launch = open_url(text);
    ASSERT_TRUE(launch.has_value()) << text;
    EXPECT_EQ(final_state(*launch), UrlLaunch::State::Opened) << text;
  }
}

}  // namespace
}  // namespace mv::platform
