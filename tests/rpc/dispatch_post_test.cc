#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/rpc/dispatch_fixture.h"
#include "tests/support/alloc_counter.h"

namespace tyrn::fs::testing {
namespace {

using Log = std::vector<std::string>;

class CountingWaker final : public RpcQueueWaker {
 public:
  void Poke() override { pokes.fetch_add(1); }
  std::atomic<int> pokes{0};
};

// Posts from several threads, each bound to a queue of its own, reach the
// owner in the order each thread posted them.
TEST_F(DispatchTest, PostsFromSeveralThreadsRunInOrderPerSource) {
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 2000;
  struct Item {
    GlobalDispatchWA wa;
    int source;
    int seq;
    std::vector<int>* lastSeen;
    int* total;
    bool* inOrder;
  };
  std::vector<int> lastSeen(kPosters, -1);
  int total = 0;
  bool inOrder = true;
  auto items = std::make_unique<Item[]>(kPosters * kPerPoster);
  auto run = [](void* arg, int) {
    auto* it = static_cast<Item*>(arg);
    int& last = (*it->lastSeen)[it->source];
    if (it->seq != last + 1) *it->inOrder = false;
    last = it->seq;
    ++*it->total;
  };

  int iid = iid_;
  std::thread owner([&] {
    g_Dispatch.SetMyCpuQid(CpuQ_DBMain, iid);
    while (total < kPosters * kPerPoster) {
      g_Dispatch.Dispatch(false);
      if (total < kPosters * kPerPoster) g_Dispatch.WaitForWork();
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; p++) {
    posters.emplace_back([&, p] {
      g_Dispatch.SetMyCpuQid(CpuQ_DBHelper1 + p, iid);
      for (int i = 0; i < kPerPoster; i++) {
        Item* it = &items[p * kPerPoster + i];
        *it = Item{{}, p, i, &lastSeen, &total, &inOrder};
        g_Dispatch.ExecuteAt(CpuQ_DBMain, run, it, 0, 0, &it->wa);
      }
    });
  }
  for (auto& t : posters) t.join();
  owner.join();
  EXPECT_EQ(total, kPosters * kPerPoster);
  EXPECT_TRUE(inOrder);
}

TEST_F(DispatchTest, PostingAllocatesNothing) {
  BindTo(CpuQ_FS);
  GlobalDispatchWA was[64];
  void* name = Named("p");
  g_Dispatch.ExecuteAt(CpuQ_IOMgr, Record, name, 0, 0, &was[0]);  // the instance is made
  long before = ThreadAllocations();
  for (int i = 1; i < 64; i++) g_Dispatch.ExecuteAt(CpuQ_IOMgr, Record, name, 0, 0, &was[i]);
  EXPECT_EQ(ThreadAllocations(), before);
  BindTo(CpuQ_IOMgr);
  g_Dispatch.Dispatch(false);
  EXPECT_EQ(log_.size(), 64u);
}

TEST_F(DispatchTest, WorkAreaRecordsThePosterAndTheCallSite) {
  BindTo(CpuQ_FS);
  GlobalDispatchWA wa;
  uint16_t saved = 0;
  int line = __LINE__ + 1;
  int qid = g_Dispatch.SaveCpuQidAndExecuteAt(CpuQ_Rpc2, &saved, Record, Named("x"), 7, 99, &wa);
  EXPECT_EQ(qid, CpuQ_FS);
  EXPECT_EQ(saved, CpuQ_FS);
  EXPECT_EQ(wa.iid, iid_);
  EXPECT_EQ(wa.qid, CpuQ_FS);
  EXPECT_EQ(wa.err, 7);
  EXPECT_EQ(wa.dispatchId, 99u);
  EXPECT_TRUE(wa.dbgInfo.stackValid);
  EXPECT_EQ(wa.dbgInfo.lineno, line);
  EXPECT_FALSE(wa.childDbgInfo.stackValid);

  BindTo(CpuQ_Rpc2);
  uint64_t seenId = 0;
  GlobalDispatchWA probe;
  CallbackFunc readId = [](void* arg, int) { *static_cast<uint64_t*>(arg) = CurrentDispatchId(); };
  g_Dispatch.ExecuteAt(CpuQ_Rpc2, readId, &seenId, 0, 1234, &probe);
  g_Dispatch.Dispatch(true);
  EXPECT_EQ(log_, Log{"x"});
  EXPECT_EQ(seenId, 1234u);
  // Instances are reused by later tests, so only the newest two entries are
  // this test's.
  CallbackFunc history[8];
  int n = g_Dispatch.GetDispatchHistory(CpuQ_Rpc2, history, 8);
  ASSERT_GE(n, 2);
  EXPECT_EQ(history[n - 2], &Record);
  EXPECT_EQ(history[n - 1], readId);
}

// A thread that never bound itself posts as instance 0 without a queue, into
// inbox 0; another instance posts through the CpuQ_ExtInstance inbox. A
// wake-up is sent only to an idle owner whose inbox was empty.
TEST_F(DispatchTest, RpcQueueIsPokedOnlyWhenIdleAndItsInboxWasEmpty) {
  CountingWaker waker;
  g_Dispatch.SetRpcQueueWaker(0, 3, &waker);
  g_Dispatch.SetMyCpuQid(CpuQ_Rpc3, 0);
  GlobalDispatchWA was[4];
  std::thread([&] {
    g_Dispatch.ExecuteAt(CpuQ_Rpc3, Record, Named("a"), 0, 0, &was[0]);
    g_Dispatch.ExecuteAt(CpuQ_Rpc3, Record, Named("b"), 0, 0, &was[1]);
  }).join();
  EXPECT_EQ(waker.pokes.load(), 1);
  EXPECT_EQ(was[0].iid, 0);
  EXPECT_EQ(was[0].qid, 0);

  g_Dispatch.MarkInDispatch();  // as the RPC thread does after its socket wait
  int from = iid_;
  std::thread([&] {
    g_Dispatch.SetMyCpuQid(CpuQ_FS, from);
    g_Dispatch.ExecuteAt(from, 0, CpuQ_Rpc3, Record, Named("c"), 0, 0, &was[2]);
  }).join();
  EXPECT_EQ(waker.pokes.load(), 1);
  EXPECT_EQ(was[2].qid, CpuQ_ExtInstance);
  EXPECT_EQ(was[2].iid, 0);

  EXPECT_FALSE(g_Dispatch.Dispatch(true));
  EXPECT_EQ(log_, (Log{"a", "b", "c"}));
  std::thread([&] { g_Dispatch.ExecuteAt(CpuQ_Rpc3, Record, Named("d"), 0, 0, &was[3]); }).join();
  EXPECT_EQ(waker.pokes.load(), 2);
  EXPECT_FALSE(g_Dispatch.Dispatch(true));
  g_Dispatch.SetRpcQueueWaker(0, 3, nullptr);
}

// An RPC pass runs 31 callbacks and hands back the rest, which runs first in
// the next pass, ahead of later posts.
TEST_F(DispatchTest, RpcQueueRunsThirtyOneCallbacksPerPass) {
  BindTo(CpuQ_Rpc);
  GlobalDispatchWA was[41];
  std::thread([&] {
    g_Dispatch.SetMyCpuQid(CpuQ_FS, iid_);
    for (int i = 0; i < 40; i++) {
      g_Dispatch.ExecuteAt(CpuQ_Rpc, Record, Named(std::to_string(i)), 0, 0, &was[i]);
    }
  }).join();
  EXPECT_TRUE(g_Dispatch.Dispatch(true));
  EXPECT_EQ(TakeLog().size(), 31u);
  std::thread([&] {
    g_Dispatch.SetMyCpuQid(CpuQ_FS, iid_);
    g_Dispatch.ExecuteAt(CpuQ_Rpc, Record, Named("late"), 0, 0, &was[40]);
  }).join();
  EXPECT_FALSE(g_Dispatch.Dispatch(true));
  Log rest = TakeLog();
  ASSERT_EQ(rest.size(), 10u);
  EXPECT_EQ(rest.front(), "31");
  EXPECT_EQ(rest[8], "39");
  EXPECT_EQ(rest.back(), "late");
}

TEST_F(DispatchTest, BatchArrivesInChainOrder) {
  BindTo(CpuQ_SysCalls);
  GlobalDispatchWA was[3];
  const char* names[] = {"one", "two", "three"};
  for (int i = 0; i < 3; i++) {
    was[i].cb = Record;
    was[i].arg = Named(names[i]);
    if (i > 0) was[i - 1].next = &was[i];
  }
  g_Dispatch.ExecuteBatch(CpuQ_SysCalls1, &was[0], &was[2]);
  BindTo(CpuQ_SysCalls1);
  EXPECT_FALSE(g_Dispatch.Dispatch(false));
  EXPECT_EQ(log_, (Log{"one", "two", "three"}));
}

TEST(GlobalDispatchTest, RpcQueueOfEachServer) {
  EXPECT_EQ(GlobalDispatch::GetRPCQid(0), CpuQ_Rpc);
  EXPECT_EQ(GlobalDispatch::GetRPCQid(1), 22);
  EXPECT_EQ(GlobalDispatch::GetRPCQid(2), 23);
  EXPECT_EQ(GlobalDispatch::GetRPCQid(3), 24);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GlobalDispatch::GetRPCQid(4), "serverId");
}

}  // namespace
}  // namespace tyrn::fs::testing
