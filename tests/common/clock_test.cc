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

TEST(ManualClockTest, EachSleepOfAThreadIsSeenOnceWithItsDeadline) {
  ManualClock clock(1000);
  Sleeper sleeper;
  std::thread t([&] {
    clock.SleepFor(&sleeper, 5'000);
    clock.SleepFor(&sleeper, 7'000);
  });
  ManualClock::Sleep first, second, none;
  ASSERT_TRUE(clock.WaitForSleepOf(t.get_id(), 0, std::chrono::seconds(10), &first));
  EXPECT_EQ(first.deadline, 6'000);
  EXPECT_FALSE(
      clock.WaitForSleepOf(std::this_thread::get_id(), 0, std::chrono::milliseconds(1), &none));
  EXPECT_FALSE(clock.WaitForSleepOf(t.get_id(), first.serial, std::chrono::milliseconds(1), &none));
  clock.Advance(first.deadline - clock.NowMicros());
  ASSERT_TRUE(clock.WaitForSleepOf(t.get_id(), first.serial, std::chrono::seconds(10), &second));
  EXPECT_GT(second.serial, first.serial);
  EXPECT_EQ(second.deadline, 13'000);
  clock.Advance(7'000);
  t.join();
}

TEST(RealClockTest, InterruptedSleeperReturnsAtOnce) {
  Sleeper sleeper;
  sleeper.Interrupt();
  EXPECT_FALSE(Clock::Get()->SleepFor(&sleeper, 3'600'000'000));
}

}  // namespace
}  // namespace tyrn::fs
