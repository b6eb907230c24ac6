#include "fs/rpc/time_keeper.h"

#include <gtest/gtest.h>

#include "fs/rpc/global_dispatch.h"

namespace tyrn::fs::testing {
namespace {

TEST(DispatchClockTest, FollowsTheProcessClockUntilATimeKeeperIsInstalled) {
  ManualClock clock(5'000'123'456);
  Clock::SetForTesting(&clock);
  timeval tv;
  EXPECT_EQ(GlobalDispatch::CurrentTimeMillis(&tv), 5'000'123u);
  EXPECT_EQ(tv.tv_sec, 5000);
  EXPECT_EQ(tv.tv_usec, 123'456);

  TimeKeeper keeper;  // caches the clock; its thread is not started
  g_TimeKeeper.store(&keeper);
  clock.Advance(7'000'000);
  EXPECT_EQ(GlobalDispatch::CurrentTimeMillis(&tv), 5'000'123u);
  EXPECT_EQ(tv.tv_usec, 123'456);
  EXPECT_EQ(GlobalDispatch::CurrentTimeMillis(), 5'000'123u);
  EXPECT_EQ(keeper.numGetTimeCalls(), 2u);
  g_TimeKeeper.store(nullptr);
  EXPECT_EQ(GlobalDispatch::CurrentTimeMillis(), 5'007'123u);
  Clock::SetForTesting(nullptr);
}

}  // namespace
}  // namespace tyrn::fs::testing
