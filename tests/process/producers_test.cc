// Many threads queue units and jobs at once, each while holding a
// flush-wait lock as the write paths do, and wait for space only after
// letting go of it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "tests/process/queue_fixture.h"

namespace tyrn::fs {
namespace {

constexpr int kProducers = 8;
constexpr int kUnitsEach = 1500;
constexpr int kJobEvery = 100;

TEST(ProducersTest, ManyProducersUnderFlushWaitLocksLoseNoUnit) {
  std::atomic<int> jobsRun{0};
  std::vector<Units> units(kProducers);
  for (int p = 0; p < kProducers; p++) {
    // Units take their producer's lock, as buffer completions do.
    FlushWaitLock* fwl = &fwlTab[p * 13 % kNumFlushWaitLocks];
    units[p] = MakeUnits(kUnitsEach, [fwl](int) {
      MutexLock l(&fwl->m);
      fwl->c.SignalAll();
      return 0;
    });
  }
  uint64_t queued = 0;
  WriteQueue q;
  q.set_size_counter(&queued);
  q.Init(4, true);

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&, p] {
      FlushWaitLock* fwl = &fwlTab[p * 13 % kNumFlushWaitLocks];
      for (int i = 0; i < kUnitsEach; i++) {
        bool full;
        {
          MutexLock l(&fwl->m);
          full = q.Enq(units[p][i].get());
        }
        if (full) q.Wait();
        if (i % kJobEvery == 0) {
          AsyncReqBuffer* job = q.ScheduleAsyncRequest(
              [](JNIEnv*, void* arg, int) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); },
              &jobsRun);
          if (i % (2 * kJobEvery) == 0) job->WaitOnCompletion();
          job->Free(nullptr);
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  q.Stop();

  for (int p = 0; p < kProducers; p++) EXPECT_EQ(NumRanOnce(units[p]), kUnitsEach) << p;
  EXPECT_EQ(jobsRun.load(), kProducers * kUnitsEach / kJobEvery);
  EXPECT_EQ(Load(&queued), 0u);
  EXPECT_EQ(q.numQueued(), 0);
}

}  // namespace
}  // namespace tyrn::fs
