#include "platform/playback_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv::platform {
namespace {

using namespace std::chrono_literals;

// Scenarios for a target of 20, steps of 5 up to 50 and a step back after 30 s quiet,
// as the speaker stream runs, in milliseconds of audio. The clock is the test's own.
struct Step {
  enum Kind { RanDry, Asked } kind;
  PlaybackTarget::Clock::duration at;
  std::uint32_t target;  // after the step
};
struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

TEST(PlaybackTarget, GrowsWhenRunningDryAndGivesBackAfterAQuietSpell) {
  const Scenario scenarios[] = {
      {"a step per running dry, up to the bound",
       {{Step::Asked, 0s, 20},
        {Step::RanDry, 1s, 25},
        {Step::RanDry, 1100ms, 30},
        {Step::RanDry, 1200ms, 35},
        {Step::RanDry, 1300ms, 40},
        {Step::RanDry, 1400ms, 45},
        {Step::RanDry, 1500ms, 50},
        {Step::RanDry, 1600ms, 50},
        {Step::Asked, 1700ms, 50}}},
      {"a step back after each quiet spell, down to the base",
       {{Step::RanDry, 0s, 25},
        {Step::RanDry, 0s, 30},
        {Step::Asked, 29999ms, 30},
        {Step::Asked, 30s, 25},
        // The spell counts again from the last step back.
        {Step::Asked, 59s, 25},
        {Step::Asked, 60s, 20},
        {Step::Asked, 200s, 20}}},
      {"running dry starts the spell again, also at the bound",
       {{Step::RanDry, 0s, 25},
        {Step::RanDry, 20s, 30},
        {Step::Asked, 49s, 30},
        {Step::Asked, 50s, 25},
        {Step::RanDry, 51s, 30},
        {Step::RanDry, 51s, 35},
        {Step::RanDry, 51s, 40},
        {Step::RanDry, 51s, 45},
        {Step::RanDry, 51s, 50},
        {Step::RanDry, 70s, 50},
        {Step::Asked, 99s, 50},
        {Step::Asked, 100s, 45}}},
  };
  // Any instant will do as the start; the rule only compares times.
  const PlaybackTarget::Clock::time_point t0 = PlaybackTarget::Clock::time_point{} + 1h;
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    PlaybackTarget rule(20, 5, 50, 30s);
    EXPECT_EQ(rule.current(), 20u);
    for (const Step& step : scenario.steps) {
      const auto now = t0 + step.at;
      const std::uint32_t target = step.kind == Step::RanDry ? rule.ran_dry(now) : rule.asked(now);
      EXPECT_EQ(target, step.target) << (step.kind == Step::RanDry ? "ran dry" : "asked") << " at "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count()
                                     << " ms";
      EXPECT_EQ(rule.current(), target);
    }
  }
}

TEST(PlaybackTarget, AStepLargerThanTheGrowthStopsAtTheBase) {
  const PlaybackTarget::Clock::time_point t0{};
  PlaybackTarget rule(20, 15, 30, 30s);
  EXPECT_EQ(rule.ran_dry(t0), 30u);
  EXPECT_EQ(rule.asked(t0 + 30s), 20u);
  EXPECT_EQ(rule.ran_dry(t0 + 31s), 30u);
}

}  // namespace
}  // namespace mv::platform
