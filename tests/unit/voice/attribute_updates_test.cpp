#include <gtest/gtest.h>

#include "voice/attribute_updates.h"

namespace mv::voice {
namespace {

AttributeMap tuned(const char* frequency) { return AttributeMap{{"f", frequency}, {"rb", "0"}}; }

AttributeSend sent(std::uint64_t id, const char* frequency) { return AttributeSend{id, tuned(frequency)}; }

TEST(AttributeUpdates, OneGoesOutAtATimeAndTheLatestFollowsItsAnswer) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_EQ(updates.offer(tuned("146525000")), std::nullopt);
  EXPECT_EQ(updates.offer(tuned("146530000")), std::nullopt);
  const auto answer = updates.answered(1, true);
  EXPECT_TRUE(answer.decides);
  EXPECT_EQ(answer.next, sent(2, "146530000"));
  EXPECT_EQ(updates.answered(2, true).next, std::nullopt);
}

// The client library misses the answer to update 1 and would wait out its time-out; the
// room's report of the station's new map lets the waiting one go at once.
TEST(AttributeUpdates, AReportLandsTheUpdateWhoseAnswerIsLate) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_EQ(updates.offer(tuned("146530000")), std::nullopt);
  EXPECT_EQ(updates.reported(tuned("146520000")), sent(2, "146530000"));
  // The time-out that ends update 1 at last tells nothing more: no failure to count.
  const auto late = updates.answered(1, false);
  EXPECT_FALSE(late.decides);
  EXPECT_EQ(late.next, std::nullopt);
  EXPECT_EQ(updates.reported(tuned("146530000")), std::nullopt);
  EXPECT_FALSE(updates.answered(2, true).decides);
}

TEST(AttributeUpdates, AReportReadAfterALaterUpdateStillBelongsToTheOldestSent) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_EQ(updates.offer(tuned("146530000")), std::nullopt);
  EXPECT_EQ(updates.answered(1, true).next, sent(2, "146530000"));
  // Update 1's report, read once update 2 had been applied too, carries update 2's map:
  // it is update 1's all the same, and update 2 stays in flight until its own report.
  EXPECT_EQ(updates.reported(tuned("146530000")), std::nullopt);
  EXPECT_EQ(updates.offer(tuned("146540000")), std::nullopt);
  EXPECT_EQ(updates.reported(tuned("146530000")), sent(3, "146540000"));
}

// Back to a frequency sent before, while the report of that earlier update is still on
// its way: that report must not pass for the new update's.
TEST(AttributeUpdates, AnEarlierReportOfTheSameMapDoesNotLandTheUpdateInFlight) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_EQ(updates.offer(tuned("146530000")), std::nullopt);
  EXPECT_EQ(updates.answered(1, true).next, sent(2, "146530000"));
  EXPECT_EQ(updates.offer(tuned("146520000")), std::nullopt);
  EXPECT_EQ(updates.answered(2, true).next, sent(3, "146520000"));
  EXPECT_EQ(updates.offer(tuned("146540000")), std::nullopt);
  EXPECT_EQ(updates.reported(tuned("146520000")), std::nullopt);  // update 1's
  EXPECT_EQ(updates.reported(tuned("146530000")), std::nullopt);  // update 2's
  EXPECT_EQ(updates.reported(tuned("146520000")), sent(4, "146540000"));
}

TEST(AttributeUpdates, AReportOfAMapNeverSentIsNotOneOfOurs) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_EQ(updates.offer(tuned("146530000")), std::nullopt);
  EXPECT_EQ(updates.reported(tuned("145000000")), std::nullopt);
  EXPECT_EQ(updates.reported({{"f", "146520000"}}), std::nullopt);  // "rb" missing
  // A room may add keys of its own.
  EXPECT_EQ(updates.reported({{"f", "146520000"}, {"rb", "0"}, {"room", "x"}}), sent(2, "146530000"));
}

TEST(AttributeUpdates, AMapTheRoomHoldsAlreadyIsNotSentAgain) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_EQ(updates.offer(tuned("146530000")), std::nullopt);
  EXPECT_EQ(updates.offer(tuned("146520000")), std::nullopt);  // turned back
  EXPECT_EQ(updates.answered(1, true).next, std::nullopt);
  // Nothing in flight: the next change goes at once.
  EXPECT_EQ(updates.offer(tuned("146540000")), sent(2, "146540000"));
}

TEST(AttributeUpdates, AfterAFailureTheNextMapGoesAndTheHeldMapIsNoLongerTrusted) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_TRUE(updates.answered(1, true).decides);
  EXPECT_EQ(updates.reported(tuned("146520000")), std::nullopt);
  EXPECT_EQ(updates.offer(tuned("146530000")), sent(2, "146530000"));
  EXPECT_EQ(updates.offer(tuned("146520000")), std::nullopt);
  const auto failed = updates.answered(2, false);
  EXPECT_TRUE(failed.decides);
  // Update 2 failed and may or may not have been applied: the map goes again.
  EXPECT_EQ(failed.next, sent(3, "146520000"));
  // No report comes for the failed one: the next report is update 3's.
  EXPECT_EQ(updates.offer(tuned("146540000")), std::nullopt);
  EXPECT_EQ(updates.reported(tuned("146520000")), sent(4, "146540000"));
}

TEST(AttributeUpdates, AReportWithNothingOnItsWayTellsWhatTheRoomHolds) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.reported(tuned("146520000")), std::nullopt);
  EXPECT_EQ(updates.offer(tuned("146520000")), std::nullopt);
  EXPECT_EQ(updates.offer(tuned("146530000")), sent(1, "146530000"));
}

TEST(AttributeUpdates, AfterAReconnectionTheHeldMapIsSentAgain) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_TRUE(updates.answered(1, true).decides);
  updates.forget_held();
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(2, "146520000"));
}

TEST(AttributeUpdates, NothingGoesOutOnceClosed) {
  AttributeUpdates updates;
  EXPECT_EQ(updates.offer(tuned("146520000")), sent(1, "146520000"));
  EXPECT_EQ(updates.offer(tuned("146530000")), std::nullopt);
  updates.close();
  EXPECT_EQ(updates.answered(1, true).next, std::nullopt);
  EXPECT_EQ(updates.offer(tuned("146540000")), std::nullopt);
  EXPECT_EQ(updates.reported(tuned("146520000")), std::nullopt);
}

}  // namespace
}  // namespace mv::voice
