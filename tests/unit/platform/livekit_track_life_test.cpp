#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/livekit/room.h"

namespace mv::livekit {
namespace {

// A track's stream is opened and closed again at every transmission: each closed
// stream's wait goes, with whatever its callback holds, and the track keeps only the
// waits of the streams still open.
TEST(TrackLife, AWithdrawnWaitIsFreedAtOnce) {
  auto life = std::make_shared<TrackLife>();
  std::vector<std::weak_ptr<int>> held;
  for (int reopen = 0; reopen < 100; ++reopen) {
    auto captured = std::make_shared<int>(reopen);
    held.push_back(captured);
    TrackLife::Watch watch = life->on_end([captured] {});
    EXPECT_EQ(life->waiting(), 1u);
  }
  EXPECT_EQ(life->waiting(), 0u);
  for (const auto& h : held) EXPECT_TRUE(h.expired());
}

TEST(TrackLife, TheEndRunsTheWaitsStillHeldOnce) {
  auto life = std::make_shared<TrackLife>();
  int kept_runs = 0;
  int dropped_runs = 0;
  TrackLife::Watch kept = life->on_end([&] { ++kept_runs; });
  { TrackLife::Watch dropped = life->on_end([&] { ++dropped_runs; }); }
  // A moved watch is the same wait; the moved-from one withdraws nothing.
  TrackLife::Watch moved = life->on_end([&] { ++kept_runs; });
  TrackLife::Watch target = std::move(moved);
  moved = TrackLife::Watch();
  EXPECT_EQ(life->waiting(), 2u);
  life->end();
  life->end();
  EXPECT_EQ(kept_runs, 2);
  EXPECT_EQ(dropped_runs, 0);
  EXPECT_EQ(life->waiting(), 0u);
}

TEST(TrackLife, AWaitAfterTheEndRunsAtOnceAndHoldsNothing) {
  auto life = std::make_shared<TrackLife>();
  life->end();
  int runs = 0;
  TrackLife::Watch watch = life->on_end([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(life->waiting(), 0u);
}

TEST(TrackLife, AWatchMayOutliveItsTrack) {
  TrackLife::Watch watch;
  {
    auto life = std::make_shared<TrackLife>();
    watch = life->on_end([] {});
  }
  watch = TrackLife::Watch();  // withdrawing from a track that is gone does nothing
  SUCCEED();
}

}  // namespace
}  // namespace mv::livekit
