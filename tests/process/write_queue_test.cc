#include "fs/client/fileclient/cc/process/write_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "tests/common/trace_fixture.h"
#include "tests/process/queue_fixture.h"

namespace tyrn::fs {
namespace {

TEST(WriteQueueTest, OneFlusherRunsEachUnitOnceInQueueOrder) {
  Mutex mu;
  std::vector<int> order;
  Units units = MakeUnits(200, [&](int i) {
    MutexLock l(&mu);
    order.push_back(i);
    return 0;
  });
  {
    WriteQueue q;
    q.Init(1, true);
    for (auto& u : units) q.Enq(u.get());
    q.Stop();
  }
  EXPECT_EQ(NumRanOnce(units), 200);
  MutexLock l(&mu);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; i++) EXPECT_EQ(order[i], i);
}

TEST(WriteQueueTest, SeveralFlushersRunEachUnitOnce) {
  Units units = MakeUnits(2000);
  WriteQueue q;
  uint64_t queued = 0;
  q.set_size_counter(&queued);
  q.Init(8, true);
  for (auto& u : units) q.Enq(u.get());
  q.Stop();
  EXPECT_EQ(NumRanOnce(units), 2000);
  EXPECT_EQ(Load(&queued), 0u);
}

// A flusher held inside its first unit, so that the test fills the queue.
class HeldFlusherTest : public testing::Test {
 protected:
  void SetUp() override {
    q_.set_size_counter(&queued_);
    q_.Init(1, true);
    q_.Enq(&blocker_);
    started_.WaitOpen();
  }
  void TearDown() override {
    release_.Open();
    q_.Stop();
  }

  Gate started_;
  Gate release_;
  TestUnit blocker_{[this] {
    started_.Open();
    release_.WaitOpen();
    return 0;
  }};
  uint64_t queued_ = 0;
  WriteQueue q_;
};

TEST_F(HeldFlusherTest, QueueIsFullAboveOneThousandUnitsAndWaitBlocksUntilOneIsTaken) {
  Units units = MakeUnits(1001);
  for (int i = 0; i < 1000; i++) EXPECT_FALSE(q_.Enq(units[i].get())) << i;
  EXPECT_FALSE(q_.IsFull());
  q_.Wait();  // 1000 units are not yet full

  EXPECT_TRUE(q_.Enq(units[1000].get()));
  EXPECT_TRUE(q_.IsFull());
  EXPECT_EQ(Load(&queued_), 1001u);

  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    q_.Wait();
    waited = true;
  });
  while (q_.fullWaiters() != 1) std::this_thread::yield();
  EXPECT_FALSE(waited);
  release_.Open();
  waiter.join();
  EXPECT_LE(q_.numQueued(), WriteQueue::kFullAbove);

  q_.Stop();
  EXPECT_EQ(NumRanOnce(units), 1001);
  EXPECT_EQ(Load(&queued_), 0u);
}

TEST_F(HeldFlusherTest, JobsNeverWaitForSpace) {
  Units units = MakeUnits(1500);
  for (auto& u : units) q_.Enq(u.get());
  ASSERT_TRUE(q_.IsFull());
  std::atomic<int> ran{0};
  AsyncReqBuffer* job = q_.ScheduleAsyncRequest(
      [](JNIEnv*, void* arg, int) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }, &ran);
  release_.Open();
  job->WaitOnCompletion();
  job->Free(nullptr);
  EXPECT_EQ(ran.load(), 1);
}

TEST(WriteQueueTest, EnqUnderAHeldFlushWaitLockNeverBlocks) {
  // Every unit needs the producer's lock, as write-behind completions need
  // their inode's: the flushers stall on it while the producer fills the
  // queue past full.
  FlushWaitLock& fwl = fwlTab[7];
  Units units = MakeUnits(1100, [&](int) {
    MutexLock l(&fwl.m);
    return 0;
  });
  WriteQueue q;
  q.Init(2, true);
  bool full = false;
  {
    MutexLock l(&fwl.m);
    for (auto& u : units) full = q.Enq(u.get());
  }
  EXPECT_TRUE(full);  // at most two units were taken
  q.Wait();
  q.Stop();
  EXPECT_EQ(NumRanOnce(units), 1100);
}

struct FlusherCountCase {
  int asked;
  int started;
};

class FlusherCountTest : public testing::TestWithParam<FlusherCountCase> {};

TEST_P(FlusherCountTest, StartsAtMost128FlushersThatRunAtOnce) {
  const FlusherCountCase c = GetParam();
  WriteQueue q;
  q.Init(c.asked, true);
  q.Init(c.asked + 5, true);  // later calls do nothing
  ASSERT_EQ(q.numFlushers(), c.started);
  if (c.started == 0) return;

  // Each unit waits until every flusher holds one.
  Mutex mu;
  CondVar all;
  int inside = 0;
  Units units = MakeUnits(c.started, [&](int) {
    MutexLock l(&mu);
    if (++inside == c.started) all.SignalAll();
    while (inside < c.started) all.Wait(&mu);
    return 0;
  });
  for (auto& u : units) q.Enq(u.get());
  q.Stop();
  EXPECT_EQ(NumRanOnce(units), c.started);
}

INSTANTIATE_TEST_SUITE_P(Counts, FlusherCountTest,
                         testing::Values(FlusherCountCase{500, 128}, FlusherCountCase{128, 128},
                                         FlusherCountCase{3, 3}, FlusherCountCase{0, 0}));

TEST(WriteQueueTest, QueueWithoutFlushersKeepsItsUnits) {
  Units units = MakeUnits(3);
  uint64_t queued = 0;
  {
    WriteQueue q;
    q.set_size_counter(&queued);
    q.Init(0, true);
    for (auto& u : units) q.Enq(u.get());
    EXPECT_EQ(q.numQueued(), 3);
  }
  EXPECT_EQ(Load(&queued), 3u);
  for (auto& u : units) EXPECT_EQ(u->flushes(), 0);
}

size_t StackSizeOfThisThread() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

size_t FlusherStackSize(bool restrict) {
  size_t size = 0;
  TestUnit probe([&] {
    size = StackSizeOfThisThread();
    return 0;
  });
  WriteQueue q;
  q.Init(1, restrict);
  q.Enq(&probe);
  q.Stop();
  return size;
}

TEST(WriteQueueTest, RestrictedFlushersHaveOneMebibyteStacks) {
  EXPECT_EQ(FlusherStackSize(true), WriteQueue::kRestrictedStackSize);
  size_t plain = 0;
  std::thread([&] { plain = StackSizeOfThisThread(); }).join();
  EXPECT_EQ(FlusherStackSize(false), plain);
}

class FlusherTraceTest : public TraceTest {};

TEST_F(FlusherTraceTest, FailingUnitIsTracedOnceAndStillFreed) {
  Make();
  GT = gt_.get();
  TestUnit bad([] { return 22; });
  TestUnit good;
  {
    WriteQueue q;
    q.Init(1, true);
    q.Enq(&bad);
    q.Enq(&good);
  }
  GT = nullptr;
  EXPECT_TRUE(bad.RanOnce());
  EXPECT_TRUE(good.RanOnce());
  std::string log = Log();
  size_t at = log.find("WriteBuf null/err. 22");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("WriteBuf null/err.", at + 1), std::string::npos) << log;
}

struct WaitBehindCase {
  int pages;
  int limit;
};

TEST(WriteQueueTest, WaitBehindLimitComesFromThePageCount) {
  const WaitBehindCase cases[] = {{0, 500},    {10, 500},   {18, 1},     {2560, 142},
                                  {8999, 499}, {9000, 500}, {9018, 500}, {1 << 20, 500}};
  for (const auto& c : cases) EXPECT_EQ(WriteQueue::WaitBehindLimit(c.pages), c.limit) << c.pages;
}

TEST(WriteQueueTest, InitSizesTheWaitBehindLimitFromTheProcessPagePool) {
  // The process pool is made once; a repeated run finds it made.
  int err = ProcessShmem()->Init(2560, 0);
  ASSERT_TRUE(err == 0 || err == EBUSY) << err;
  ASSERT_EQ(ProcessShmem()->numTotalPages(), 2560);
  WriteQueue q;
  q.Init(0, true);
  EXPECT_EQ(q.NumWBufToWaitBehind(), 142);
}

}  // namespace
}  // namespace tyrn::fs
