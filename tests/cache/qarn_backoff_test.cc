#include "fs/client/fileclient/cc/cache/qarn_backoff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fs/common/clock.h"

namespace tyrn::fs {
namespace {

TEST(QarnBackoffTest, HardMountsWaitTheTryCountUpToNinetySecondsSoftMountsOne) {
  struct {
    int tries;
    int64_t hard;
    int64_t soft;
  } const cases[] = {{0, 0, 1},   {1, 1, 1},   {2, 2, 1},   {5, 5, 1},
                     {89, 89, 1}, {90, 90, 1}, {91, 90, 1}, {500, 90, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(QarnBackoffSeconds(c.tries, true), c.hard) << c.tries;
    EXPECT_EQ(QarnBackoffSeconds(c.tries, false), c.soft) << c.tries;
  }
}

TEST(QarnBackoffTest, RandomPauseSpansMinToOnePastMax) {
  EXPECT_EQ(RandomBackoffMillis(100, 500, 0), 100);
  EXPECT_EQ(RandomBackoffMillis(100, 500, RAND_MAX), 501);
  EXPECT_EQ(RandomBackoffMillis(100, 500, RAND_MAX / 2), 300);
  EXPECT_EQ(RandomBackoffMillis(500, 100, RAND_MAX), 500) << "a reversed range is its minimum";
}

class BackoffSleepTest : public testing::Test {
 protected:
  BackoffSleepTest() { Clock::SetForTesting(&clock_); }
  ~BackoffSleepTest() override { Clock::SetForTesting(nullptr); }

  // Runs `pause` on a thread and checks that it sleeps exactly `micros` of
  // the clock's time.
  template <class Pause>
  void ExpectSleeps(int64_t micros, Pause pause) {
    std::thread sleeper(pause);
    clock_.WaitForSleepers(1);
    clock_.Advance(micros - 1);
    EXPECT_EQ(clock_.sleepers(), 1);
    clock_.Advance(1);
    sleeper.join();
  }

  ManualClock clock_;
};

TEST_F(BackoffSleepTest, QarnBackoffSleepsOnTheProcessClock) {
  ExpectSleeps(5'000'000, [] { QarnBackoff(5, true); });
  ExpectSleeps(90'000'000, [] { QarnBackoff(500, true); });
  ExpectSleeps(1'000'000, [] { QarnBackoff(500, false); });
}

TEST_F(BackoffSleepTest, RandomPauseSleepsWhatRandGave) {
  srand(7);
  int64_t ms = RandomBackoffMillis(kRandomBackoffMinMillis, kRandomBackoffMaxMillis, rand());
  srand(7);
  ExpectSleeps(ms * 1000,
               [] { QarnRandomMilliBackoff(kRandomBackoffMinMillis, kRandomBackoffMaxMillis); });
}

TEST_F(BackoffSleepTest, AnInterruptedSleeperEndsThePauseAtOnce) {
  Sleeper sleeper;
  sleeper.Interrupt();
  int64_t before = clock_.NowMicros();
  QarnBackoff(90, true, &sleeper);
  QarnRandomMilliBackoff(100, 500, &sleeper);
  EXPECT_EQ(clock_.NowMicros(), before);
}

}  // namespace
}  // namespace tyrn::fs
