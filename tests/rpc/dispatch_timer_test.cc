#include <gtest/gtest.h>

#include <thread>

#include "tests/rpc/dispatch_fixture.h"

namespace tyrn::fs::testing {
namespace {

using Log = std::vector<std::string>;

// The owner is the test thread on an RPC queue, where Dispatch is one pass.
class TimerTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    BindTo(CpuQ_Rpc1);
  }
  Log Pass() {
    g_Dispatch.Dispatch(true);
    return TakeLog();
  }
  GlobalDispatchWA was_[8];
};

TEST_F(TimerTest, TimersFireInDueOrderAsTheClockAdvances) {
  AddTimed(30, "c", &was_[0]);
  AddTimed(10, "a1", &was_[1]);
  AddTimed(20, "b", &was_[2]);
  AddTimed(10, "a2", &was_[3]);  // same due time as a1: armed later, runs later
  EXPECT_EQ(Pass(), Log{});
  AdvanceMillis(10);
  EXPECT_EQ(Pass(), Log{}) << "a timer due exactly now waits for a later clock reading";
  AdvanceMillis(1);
  EXPECT_EQ(Pass(), (Log{"a1", "a2"}));
  AdvanceMillis(10);
  EXPECT_EQ(Pass(), Log{"b"});
  AdvanceMillis(100);
  EXPECT_EQ(Pass(), Log{"c"});
  int64_t left;
  EXPECT_FALSE(g_Dispatch.TimeTillFirstEvent(&left));
}

TEST_F(TimerTest, ZeroDelayRunsOnlyOnceTheClockHasMoved) {
  AddTimed(0, "now", &was_[0]);
  EXPECT_EQ(Pass(), Log{});
  EXPECT_EQ(Pass(), Log{});
  AdvanceMillis(1);
  EXPECT_EQ(Pass(), Log{"now"});
}

TEST_F(TimerTest, TimeTillFirstEventCountsDownToOneMillisecond) {
  int64_t left = 0;
  uint64_t now = 0;
  EXPECT_FALSE(g_Dispatch.TimeTillFirstEvent(&left, &now));
  AddTimed(100, "t", &was_[0]);
  AddTimed(40, "u", &was_[1]);
  ASSERT_TRUE(g_Dispatch.TimeTillFirstEvent(&left, &now));
  EXPECT_EQ(left, 40);
  EXPECT_EQ(now, g_Dispatch.CurrentTimeMillis());
  AdvanceMillis(40);
  ASSERT_TRUE(g_Dispatch.TimeTillFirstEvent(&left));
  EXPECT_EQ(left, 1);
  AdvanceMillis(100);
  EXPECT_EQ(Pass(), (Log{"u", "t"}));
}

// A jump back of more than 5 s re-arms every timer with its full delay from
// the moment the jump is seen; a smaller one changes nothing.
TEST_F(TimerTest, ClockJumpingBackReArmsTimersOnlyBeyondFiveSeconds) {
  struct Case {
    int64_t backMillis;
    bool rearmed;
  } cases[] = {{10'000, true}, {5'000, false}, {5'001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backMillis);
    AddTimed(1000, "t", &was_[0]);
    EXPECT_EQ(Pass(), Log{});  // records the clock of this pass
    AdvanceMillis(-c.backMillis);
    EXPECT_EQ(Pass(), Log{});
    AdvanceMillis(1001);
    EXPECT_EQ(Pass(), c.rearmed ? Log{"t"} : Log{});
    if (!c.rearmed) {
      AdvanceMillis(c.backMillis);
      EXPECT_EQ(Pass(), Log{"t"});
    }
  }
}

TEST_F(TimerTest, OwnPostRunsInTheNextPassAfterInboxPostsAndDueTimers) {
  struct Step {
    TimerTest* t;
    GlobalDispatchWA* own;
    GlobalDispatchWA* fromOutside;
  } step{this, &was_[1], &was_[2]};
  AddTimed(0, "timer", &was_[0]);
  GlobalDispatchWA first;
  g_Dispatch.Execute(
      [](void* arg, int) {
        auto* s = static_cast<Step*>(arg);
        s->t->log_.push_back("first");
        s->t->Execute("own", s->own);
        int iid = s->t->iid_;
        void* name = s->t->Named("inbox");
        std::thread([&] {
          g_Dispatch.ExecuteAt(0, iid, CpuQ_Rpc1, Record, name, 0, 0, s->fromOutside);
        }).join();
        s->t->AdvanceMillis(1);
      },
      &step, 0, 0, &first);
  EXPECT_EQ(Pass(), Log{"first"});
  EXPECT_EQ(Pass(), (Log{"inbox", "timer", "own"}));
}

// The owner sleeps in WaitForWork; a clock advance past its first timer and
// a post each end the sleep, with no real sleeping in the test.
TEST_F(DispatchTest, WaitForWorkWakesOnClockAdvanceAndOnPost) {
  std::atomic<int> ran{0};
  GlobalDispatchWA timerWA;
  GlobalDispatchWA postWA;
  auto count = [](void* arg, int) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); };
  int iid = iid_;
  std::thread owner([&] {
    g_Dispatch.SetMyCpuQid(CpuQ_DBMain, iid);
    g_Dispatch.AddTimed(50, count, &ran, 0, 0, &timerWA);
    while (ran.load() < 2) {
      g_Dispatch.Dispatch(false);
      if (ran.load() < 2) g_Dispatch.WaitForWork();
    }
  });
  clock_.WaitForSleepers(1);
  AdvanceMillis(51);
  while (ran.load() < 1) std::this_thread::yield();
  clock_.WaitForSleepers(1);
  g_Dispatch.ExecuteAt(0, iid, CpuQ_DBMain, count, &ran, 0, 0, &postWA);
  owner.join();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace tyrn::fs::testing
