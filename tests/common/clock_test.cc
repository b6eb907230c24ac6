#include "fs/common/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <limits>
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

// A condition wait on both clocks: a notification given under the
// caller's lock before the wait ends it at once, and is used up; an
// interrupt ends every wait. Neither clock is advanced, so a missed wake-up
// would hang the test.
TEST(ClockWaitTest, NotificationsAndInterruptsEndConditionWaits) {
  ManualClock manual;
  RealClock real;
  for (Clock* clock : {static_cast<Clock*>(&manual), static_cast<Clock*>(&real)}) {
    Mutex mu;
    Sleeper sleeper;
    bool ready = false;
    std::thread notifier([&] {
      MutexLock l(&mu);
      ready = true;
      sleeper.Notify();
    });
    notifier.join();
    {
      MutexLock l(&mu);
      EXPECT_TRUE(ready);
      EXPECT_EQ(clock->WaitFor(&sleeper, &mu, 3'600'000'000), WaitResult::kNotified);
    }
    std::thread interrupter([&] {
      // The waiter below sleeps, or is about to, when this interrupts it.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sleeper.Interrupt();
    });
    {
      MutexLock l(&mu);
      EXPECT_EQ(clock->WaitFor(&sleeper, &mu, 3'600'000'000), WaitResult::kInterrupted);
    }
    interrupter.join();
  }
}

// A wait without a practical limit (the consumer's condition waits use one)
// must block, not spin: a spinning waiter holds its sleeper's lock nearly
// always, and the notifier that needs that lock can starve behind it.
TEST(RealClockTest, WaitsWithoutAPracticalLimitBlockUntilNotified) {
  RealClock clock;
  for (int64_t micros : {int64_t{1} << 60, std::numeric_limits<int64_t>::max()}) {
    Mutex mu;
    Sleeper sleeper;
    WaitResult result = WaitResult::kTimedOut;
    int64_t cpuMicros = -1;
    std::thread waiter([&] {
      const auto cpu = [] {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
      };
      const int64_t before = cpu();
      {
        MutexLock l(&mu);
        result = clock.WaitFor(&sleeper, &mu, micros);
      }
      cpuMicros = cpu() - before;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
      MutexLock l(&mu);
      sleeper.Notify();
    }
    waiter.join();
    EXPECT_EQ(result, WaitResult::kNotified) << micros;
    EXPECT_LT(cpuMicros, 20000) << "the waiter spun while waiting " << micros;
  }
}

TEST(ManualClockTest, ConditionWaitEndsWhenTimeIsAdvancedAndPlainSleepsIgnoreNotifications) {
  ManualClock clock;
  Mutex mu;
  Sleeper sleeper;
  WaitResult r = WaitResult::kNotified;
  std::thread t([&] {
    MutexLock l(&mu);
    r = clock.WaitFor(&sleeper, &mu, 5'000'000);
  });
  clock.WaitForSleepers(1);
  clock.AdvanceSeconds(5);
  t.join();
  EXPECT_EQ(r, WaitResult::kTimedOut);

  // A notification ends no plain sleep and stays for the next wait.
  bool full = false;
  sleeper.Notify();
  std::thread s([&] { full = clock.SleepFor(&sleeper, 1'000'000); });
  clock.WaitForSleepers(1);
  clock.AdvanceSeconds(1);
  s.join();
  EXPECT_TRUE(full);
  MutexLock l(&mu);
  EXPECT_EQ(clock.WaitFor(&sleeper, &mu, 1'000'000), WaitResult::kNotified);
}

}  // namespace
}  // namespace tyrn::fs
