// Worker pools without a cluster. Pools, like the process's, are never
// destroyed and their workers never stop: each test makes its own and
// leaves them idle.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"

namespace tyrn::fs {
namespace {

// A gate that handles wait at until a test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts its runs; waits at the gate, when given, first.
class CountingHandle : public ClientAsyncHandle {
 public:
  CountingHandle(std::atomic<int>* runs, Gate* gate = nullptr) : runs_(runs), gate_(gate) {}
  void doWork() override {
    if (gate_ != nullptr) gate_->Pass();
    runs_->fetch_add(1);
  }

 private:
  std::atomic<int>* runs_;
  Gate* gate_;
};

// A pool kept for the rest of the process, reachable, as its workers
// need it.
TyrnThreadPool* NewPool(bool highPri) {
  static auto* kept = new std::vector<TyrnThreadPool*>;
  kept->push_back(new TyrnThreadPool(highPri));
  return kept->back();
}

// Waits, without sleeping, until `cond` holds.
template <class Cond>
void AwaitTrue(Cond cond) {
  while (!cond()) std::this_thread::yield();
}

// Sets the pool settings for a test and puts the former ones back.
class PoolSettings {
 public:
  PoolSettings(int32_t threads, int32_t highPri, int32_t queue, int32_t batch)
      : saved_{numThreadPoolThreads.load(), numHighPriThreadPoolThreads.load(),
               maxThreadPoolQueueSize.load(), maxThreadPoolBatchSize.load()} {
    Set(threads, highPri, queue, batch);
  }
  ~PoolSettings() { Set(saved_[0], saved_[1], saved_[2], saved_[3]); }

 private:
  static void Set(int32_t threads, int32_t highPri, int32_t queue, int32_t batch) {
    numThreadPoolThreads.store(threads);
    numHighPriThreadPoolThreads.store(highPri);
    maxThreadPoolQueueSize.store(queue);
    maxThreadPoolBatchSize.store(batch);
  }
  int32_t saved_[4];
};

TEST(ThreadPoolTest, SettingsTakeTheirDefaultsWhenNegativeAndKeepTheBatchWithinBounds) {
  struct Case {
    int32_t threads, highPri, queue, batch;
    PoolSizes want;
  } cases[] = {
      {-1, -1, -1, -1, {10, 2, 10000, 128}}, {0, 0, 0, 0, {0, 0, 0, 1}},
      {3, 1, 5, 1024, {3, 1, 5, 1024}},      {3, 1, 5, 1025, {3, 1, 5, 1024}},
      {7, 4, 20, 1, {7, 4, 20, 1}},          {7, 4, 20, INT32_MAX, {7, 4, 20, 1024}},
  };
  for (const Case& c : cases) {
    PoolSettings s(c.threads, c.highPri, c.queue, c.batch);
    PoolSizes got = PoolSizes::FromSettings();
    EXPECT_EQ(got.threads, c.want.threads) << c.threads;
    EXPECT_EQ(got.highPriThreads, c.want.highPriThreads) << c.highPri;
    EXPECT_EQ(got.queueSize, c.want.queueSize) << c.queue;
    EXPECT_EQ(got.batchSize, c.want.batchSize) << c.batch;
  }
}

TEST(ThreadPoolTest, FullQueueRefusesOrHoldsTheProducerUntilABatchIsServiced) {
  auto* pool = NewPool(false);
  ASSERT_EQ(pool->init(1, 3), 0);
  std::atomic<int> runs{0};
  Gate gate;
  // The worker is held by the first handle; three more fill the queue.
  std::vector<CountingHandle> handles(5, CountingHandle(&runs, &gate));
  ASSERT_TRUE(pool->enqueueHandle(&handles[0], true));
  AwaitTrue([&] { return pool->numQueued() == 0; });
  for (int i = 1; i <= 3; i++) ASSERT_TRUE(pool->enqueueHandle(&handles[i], true));
  EXPECT_FALSE(pool->enqueueHandle(&handles[4], true));
  EXPECT_EQ(pool->numQueued(), 3u);

  std::atomic<bool> queued{false};
  std::thread producer([&] {
    EXPECT_TRUE(pool->enqueueHandle(&handles[4], false));
    queued = true;
  });
  AwaitTrue([&] { return pool->waitingProducers() == 1; });
  EXPECT_FALSE(queued.load());
  gate.Open();
  producer.join();
  AwaitTrue([&] { return runs.load() == 5; });
  EXPECT_EQ(pool->waitingProducers(), 0);
}

TEST(ThreadPoolTest, ManyProducersWaitOnAFullPoolAndEveryHandleRunsOnce) {
  auto* pool = NewPool(false);
  ASSERT_EQ(pool->init(4, 2), 0);
  constexpr int kProducers = 8, kEach = 200;
  std::atomic<int> runs{0};
  std::vector<CountingHandle> handles(kProducers * kEach, CountingHandle(&runs));
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; i++) pool->enqueueHandle(&handles[p * kEach + i], false);
    });
  }
  for (auto& t : producers) t.join();
  AwaitTrue([&] { return runs.load() == kProducers * kEach; });
  EXPECT_EQ(pool->numQueued(), 0u);
}

TEST(ThreadPoolTest, ARequeuedHandleGoesPastTheLimitWithoutWaiting) {
  auto* pool = NewPool(false);
  ASSERT_EQ(pool->init(0, 1), 0);
  std::atomic<int> runs{0};
  CountingHandle a(&runs), b(&runs);
  ASSERT_TRUE(pool->enqueueHandle(&a, true));
  EXPECT_FALSE(pool->enqueueHandle(&b, true));
  pool->requeueHandle(&b);
  EXPECT_EQ(pool->numQueued(), 2u);
}

TEST(ThreadPoolTest, AWorkerRequeuingItsRetryOnAFullPoolIsNotHeld) {
  auto* pool = NewPool(false);
  ASSERT_EQ(pool->init(1, 1), 0);
  // Its first run waits until the queue is full, then queues itself again,
  // as a retry does; a worker held for room here would never get it.
  struct Retry : ClientAsyncHandle {
    TyrnThreadPool* pool = nullptr;
    Gate full;
    std::atomic<int> runs{0};
    void doWork() override {
      if (runs.fetch_add(1) != 0) return;
      full.Pass();
      pool->requeueHandle(this);
    }
  } retry;
  retry.pool = pool;
  std::atomic<int> others{0};
  CountingHandle filler(&others);
  ASSERT_TRUE(pool->enqueueHandle(&retry, true));
  AwaitTrue([&] { return retry.runs.load() == 1; });
  ASSERT_TRUE(pool->enqueueHandle(&filler, true));
  EXPECT_FALSE(pool->enqueueHandle(&filler, true));
  retry.full.Open();
  AwaitTrue([&] { return retry.runs.load() == 2 && others.load() == 1; });
}

TEST(ThreadPoolTest, AZeroThreadPoolAcceptsHandlesAndNeverRunsThem) {
  auto* pool = NewPool(true);
  ASSERT_EQ(pool->init(0, 0), 0);
  EXPECT_EQ(pool->numWorkers(), 0u);
  std::atomic<int> runs{0};
  std::vector<CountingHandle> handles(50, CountingHandle(&runs));
  for (auto& h : handles) EXPECT_TRUE(pool->enqueueHandle(&h, true));
  EXPECT_EQ(pool->numQueued(), 50u);
  EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadPoolTest, WorkersTakeBatchesOfTheSettingInQueueOrder) {
  PoolSettings s(0, 0, 0, 128);
  auto* pool = NewPool(false);
  ASSERT_EQ(pool->init(0, 0), 0);
  std::atomic<int> runs{0};
  std::vector<CountingHandle> handles(300, CountingHandle(&runs));
  for (auto& h : handles) pool->enqueueHandle(&h, false);
  ClientAsyncHandle* got[128];
  EXPECT_EQ(pool->getHandles(got, 128), 128u);
  EXPECT_EQ(got[0], &handles[0]);
  EXPECT_EQ(got[127], &handles[127]);
  EXPECT_EQ(pool->getHandles(got, 128), 128u);
  EXPECT_EQ(got[0], &handles[128]);
  EXPECT_EQ(pool->getHandles(got, 128), 44u);
  EXPECT_EQ(got[43], &handles[299]);
}

TEST(ThreadPoolTest, WorkersRunEveryHandleWhateverTheBatchSetting) {
  for (int32_t batch : {0, -5, 1, 5000}) {
    PoolSettings s(0, 0, 0, batch);
    auto* pool = NewPool(false);
    ASSERT_EQ(pool->init(2, 0), 0);
    std::atomic<int> runs{0};
    std::vector<CountingHandle> handles(40, CountingHandle(&runs));
    for (auto& h : handles) pool->enqueueHandle(&h, false);
    AwaitTrue([&] { return runs.load() == 40; });
  }
}

// Lets `startsLeft` workers start, then fails every start with EAGAIN.
std::atomic<int> startsLeft{0};
int FailingStarter(pthread_t* tid, void* (*body)(void*), void* arg) {
  if (startsLeft.fetch_sub(1) <= 0) return EAGAIN;
  return TyrnThreadPool::StartThread(tid, body, arg);
}

TEST(ThreadPoolTest, InitAfterAFailedNormalPoolMakesTheHighPriorityPoolAndKeepsTheError) {
  PoolSettings s(-1, -1, -1, -1);
  static auto& pools = *new TyrnPoolPair(&FailingStarter);
  startsLeft = 3;
  EXPECT_EQ(pools.Init(), EAGAIN);
  ASSERT_NE(pools.normal(), nullptr);
  EXPECT_EQ(pools.normal()->totalThreads(), 10u);
  EXPECT_EQ(pools.normal()->numWorkers(), 3u);
  EXPECT_EQ(pools.normal()->queueLimit(), 10000u);
  EXPECT_EQ(pools.highPri(), nullptr);

  startsLeft = 100;
  EXPECT_EQ(pools.Init(), EAGAIN);
  ASSERT_NE(pools.highPri(), nullptr);
  EXPECT_EQ(pools.highPri()->numWorkers(), 2u);
  EXPECT_EQ(pools.highPri()->queueLimit(), 0u);
  EXPECT_EQ(pools.Init(), EAGAIN);

  // The pool that did start runs work all the same.
  std::atomic<int> runs{0};
  CountingHandle h(&runs), hp(&runs);
  EXPECT_TRUE(pools.normal()->enqueueHandle(&h, true));
  EXPECT_TRUE(pools.highPri()->enqueueHandle(&hp, false));
  AwaitTrue([&] { return runs.load() == 2; });
}

TEST(ThreadPoolTest, AFailedHighPriorityPoolIsReportedOnceTheNormalOneStarted) {
  PoolSettings s(2, 2, 0, 4);
  static auto& pools = *new TyrnPoolPair(&FailingStarter);
  startsLeft = 3;
  EXPECT_EQ(pools.Init(), EAGAIN);
  ASSERT_NE(pools.highPri(), nullptr);
  EXPECT_EQ(pools.normal()->initError(), 0);
  EXPECT_EQ(pools.highPri()->numWorkers(), 1u);
  EXPECT_EQ(pools.Init(), EAGAIN);
}

TEST(ThreadPoolTest, ProcessPoolsRefuseWorkBeforeInit) {
  // The process's pools are made only by the front end that needs them.
  if (TyrnThreadPool::instance() != nullptr) GTEST_SKIP() << "pools made by another test";
  std::atomic<int> runs{0};
  CountingHandle h(&runs);
  EXPECT_FALSE(TyrnThreadPool::EnqueueHandle(&h, false));
  EXPECT_FALSE(TyrnThreadPool::RequeueHandle(&h));
  EXPECT_FALSE(TyrnThreadPool::EnqueueHighPriHandle(&h));
}

}  // namespace
}  // namespace tyrn::fs
