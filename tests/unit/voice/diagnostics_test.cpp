/*
 * Checks secret redaction in text, and the per-kind failure counters, which count whether or not
 * each failure is also written to standard error.
 */
#include <gtest/gtest.h>

#include "voice/diagnostics.h"

namespace mv::voice {
namespace {

TEST(Diagnostics, RedactHidesEveryCopyOfTheSecret) {
  struct Case {
    const char* text;
    const char* secret;
    const char* expected;
  };
  for (const Case c : {Case{"ws://h/rtc?access_token=s3cr3t&x=s3cr3t", "s3cr3t", "ws://h/rtc?access_token=[redacted]&x=[redacted]"},
                       Case{"no secret here", "tok", "no secret here"}, Case{"empty secret", "", "empty secret"},
                       Case{"toktok", "tok", "[redacted][redacted]"}}) {
    // Every occurrence is replaced, back-to-back ones included, and an empty secret leaves the
    // text as it was.
    EXPECT_EQ(redact(c.text, c.secret), c.expected) << c.text;
  }
}

TEST(Diagnostics, CountsEachKindWithoutALog) {
  Diagnostics diagnostics(false);
  ::testing::internal::CaptureStderr();
  diagnostics.note(Failure::DeviceOpen, "speakers", "no speakers");
  diagnostics.note(Failure::DeviceOpen, "microphone", "no microphone");
  // count adds the given amount to the kind's total without writing a message; kinds never noted
  // read 0.
  diagnostics.count(Failure::ReceiveOverflow, 3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(diagnostics.count_of(Failure::DeviceOpen), 2u);
  EXPECT_EQ(diagnostics.count_of(Failure::ReceiveOverflow), 3u);
  EXPECT_EQ(diagnostics.count_of(Failure::RoomOperation), 0u);
}

TEST(Diagnostics, WritesOneLinePerFailureWhenAskedTo) {
  Diagnostics diagnostics(true);
  ::testing::internal::CaptureStderr();
  diagnostics.note(Failure::RoomOperation, "publishing data", "timed out");
  diagnostics.note(Failure::TaskFailed, "channel task");
  // Each line holds the prefix, the kind's text, the context, and the detail when one is given,
  // separated by colons.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "voice: room operation: publishing data: timed out\nvoice: task failed: channel task\n");
}

}  // namespace
}  // namespace mv::voice
