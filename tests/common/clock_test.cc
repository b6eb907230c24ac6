#include "fs/common/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace tyrn::fs {
namespace {

TEST(ManualClockTest, SleeperWakesOnlyWhenTimeIsAdvancedPastItsDeadline) {
  ManualClock clock;
  Sleeper sleeper;
  bool full = false;
  std::thread t([&] { full = clock.SleepFor(&sleeper, 60'000'000); });
  clock.WaitForSleepers(1);
  clock.AdvanceSeconds(59);
  EXPECT_EQ(clock.sleepers(), 1);
  clock.AdvanceSeconds(1);
  t.join();
  EXPECT_TRUE(full);
}

TEST(ManualClockTest, InterruptEndsTheSleepEarly) {
  ManualClock clock;
  Sleeper sleeper;
  bool full = true;
  std::thread t([&] { full = clock.SleepFor(&sleeper, 60'000'000); });
  clock.WaitForSleepers(1);
  sleeper.Interrupt();
  t.join();
  EXPECT_FALSE(full);
  EXPECT_FALSE(clock.SleepFor(&sleeper, 1));  // stays interrupted until Reset
}

TEST(RealClockTest, InterruptedSleeperReturnsAtOnce) {
  Sleeper sleeper;
  sleeper.Interrupt();
  EXPECT_FALSE(Clock::Get()->SleepFor(&sleeper, 3'600'000'000));
}

}  // namespace
}  // namespace tyrn::fs
