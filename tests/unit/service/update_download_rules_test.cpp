/*
 * Checks the rules that turn an update's announced location and version into a download URL, a
 * saved file name and a folder name, plus the progress reports and error text of a download.
 * ProgressLog collects what each progress call sends. ReportedPercent carries the last whole
 * percent between calls, so one object must be passed to every report_progress and finish_progress
 * of a single download.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "service/update_download.h"
#include "service/update_error.h"

namespace {

using namespace mv::service;

TEST(UpdateDownloadRules, Url) {
  const std::string_view base = "https://radio.example";
  EXPECT_EQ(update_download_url(base, "https://cdn.example/a.exe"), "https://cdn.example/a.exe");
  EXPECT_EQ(update_download_url(base, "http://cdn.example/a.exe"), "http://cdn.example/a.exe");
  EXPECT_EQ(update_download_url(base, "/files/a.exe"), "https://radio.example/files/a.exe");
  EXPECT_EQ(update_download_url(base, "HTTP://cdn.example/a.exe"), "https://radio.exampleHTTP://cdn.example/a.exe");
  EXPECT_EQ(update_download_url(base, "htt"), "https://radio.examplehtt");
  EXPECT_EQ(update_download_url(base, ""), "https://radio.example");
}

TEST(UpdateDownloadRules, FileName) {
  // The name is the text after the last '/', or the whole text when there is none. Any character
  // outside ASCII letters, digits, '.', '-' and '_' makes it fall back to radio-update. So do '.'
  // and '..', which would name the folder or its parent; longer runs of dots are ordinary names.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://x.example/dl/radio-setup-0.2.0.exe", "radio-setup-0.2.0.exe"},
      {"https://x.example/dl/", "radio-update"},
      {"https://x.example/dl/setup.exe?token=1", "radio-update"},
      {"https://x.example/dl/radio%20setup.exe", "radio-update"},
      {"https://x.example/dl/instal\xc3\xa9.exe", "radio-update"},
      {"https://x.example/dl/a b.exe", "radio-update"},
      {"https://x.example/dl/Radio_Setup-1.exe", "Radio_Setup-1.exe"},
      {"setup.exe", "setup.exe"},
      {"", "radio-update"},
      // Names that would leave the download's folder.
      {"https://x.example/dl/..", "radio-update"},
      {"https://x.example/dl/.", "radio-update"},
      {"..", "radio-update"},
      {"https://x.example/dl/...", "..."},
      {"https://x.example/dl/..exe", "..exe"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(update_file_name(url), name) << url;
}

TEST(UpdateDownloadRules, FolderName) {
  // Only the version's ASCII letters, digits and '.' are kept after the fixed prefix. Slashes and
  // backslashes vanish, so '/../..\\/' leaves four dots, which become part of a single folder name
  // once joined to the prefix.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0.2.0", "radio-update-0.2.0"},
      {"0.2.0-beta", "radio-update-0.2.0beta"},
      {"v0.2.0", "radio-update-v0.2.0"},
      {"/../..\\/", "radio-update-...."},
      {"", "radio-update-"},
      {"0.2 \xc3\xa9", "radio-update-0.2"},
  };
  for (const auto& [version, folder] : cases) EXPECT_EQ(update_folder_name(version), folder) << version;
}

// Records every fraction the progress functions send. The sink captures this, so a sink must not
// be kept after its log is gone.
struct ProgressLog {
  std::vector<float> sent;
  std::function<void(float)> sink() {
    return [this](float f) { sent.push_back(f); };
  }
};

TEST(UpdateDownloadRules, OneReportPerWholePercent) {
  ProgressLog log;
  ReportedPercent reported;
  // 1000 bytes in steps of 3: percentages 0, 0, 0, 1, ... each reported once.
  for (std::uint64_t received = 3; received < 1000; received += 3)
    report_progress(reported, received, 1000, log.sink());
  // The last call reports 100 %. The earlier calls covered 0 to 99 once each, so the total is 101
  // reports.
  report_progress(reported, 1000, 1000, log.sink());
  ASSERT_EQ(log.sent.size(), 101u);
  // The value sent is the exact fraction received/total, here 3/1000, and not the rounded percent.
  // Whole percents only decide whether to report.
  EXPECT_FLOAT_EQ(log.sent.front(), 0.003f);
  EXPECT_EQ(log.sent.back(), 1.0f);
  finish_progress(reported, log.sink());  // 100 % already said
  EXPECT_EQ(log.sent.size(), 101u);
}

TEST(UpdateDownloadRules, MoreThanAnnouncedStaysAtOne) {
  ProgressLog log;
  ReportedPercent reported;
  report_progress(reported, 50, 100, log.sink());
  // 150 of 100 bytes is clamped to 1.0. The call with 200 is still at 100 % and sends nothing.
  report_progress(reported, 150, 100, log.sink());
  report_progress(reported, 200, 100, log.sink());
  EXPECT_EQ(log.sent, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(reported.value, 100);
}

TEST(UpdateDownloadRules, FinishReportsOneUnlessDone) {
  ProgressLog log;
  ReportedPercent reported;
  // Nothing has been reported yet, so finishing sends 1.0 and records 100, which makes a later
  // finish silent.
  finish_progress(reported, log.sink());
  EXPECT_EQ(log.sent, std::vector<float>{1.0f});
  EXPECT_EQ(reported.value, 100);

  ProgressLog partial;
  // Starting from 50 % shows that finishing jumps straight to 1.0 without filling in the percents
  // between.
  ReportedPercent at_half{50};
  finish_progress(at_half, partial.sink());
  EXPECT_EQ(partial.sent, std::vector<float>{1.0f});
  finish_progress(at_half, std::function<void(float)>{});  // nobody listening: nothing breaks
}

TEST(UpdateError, DebugText) {
  // Variants without text print their bare name. Install errors print their text in quotes, with
  // quotes, backslashes and controls escaped.
  EXPECT_EQ(debug_text(UpdateError::network()), "Network");
  EXPECT_EQ(debug_text(UpdateError::bad_signature()), "BadSignature");
  // Control characters, including NUL, DEL and the two-byte C1 controls, become backslash-u
  // escapes of their code point. Other characters such as NBSP pass through, and invalid bytes
  // become the replacement. The string with NUL is built with an explicit length so the embedded
  // zero is kept.
  const std::pair<std::string, std::string> installs[] = {
      {"Permission denied", R"(Install("Permission denied"))"},
      {"", R"(Install(""))"},
      {"a \"b\" c:\\d\n\t\r", R"(Install("a \"b\" c:\\d\n\t\r"))"},
      {std::string("x\0y\x1b", 4), R"(Install("x\u0000y\u001b"))"},
      {"acci\xc3\xb3n", "Install(\"acci\xc3\xb3n\")"},
      {"bad \xff", "Install(\"bad \xef\xbf\xbd\")"},
      // Every control character: DEL and the C1 controls as well, not the letters after them.
      {"del\x7f", R"(Install("del\u007f"))"},
      {"c1 \xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", R"(Install("c1 \u0080\u0085\u009b\u009f"))"},
      {"nbsp\xc2\xa0\xc2\xb0", "Install(\"nbsp\xc2\xa0\xc2\xb0\")"},
  };
  for (const auto& [text, debug] : installs) EXPECT_EQ(debug_text(UpdateError::install(text)), debug) << text;
}

}  // namespace
