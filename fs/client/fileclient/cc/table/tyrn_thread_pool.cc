#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"

#include <algorithm>
#include <chrono>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TYRN_THREAD_POOL_CC);

namespace tyrn::fs {

namespace {

// How long an idle worker watches the queue before it waits, and how
// many may watch at once: short, and few, so that idle pools cost little.
constexpr auto kSpinTime = std::chrono::microseconds(50);
constexpr int kSpinChecks = 64;
constexpr uint32_t kMaxSpinners = 2;

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Tries for the pool's mutex a little before sleeping on it: it is held
// for a few steps at a time, while a waiter that sleeps costs it a wake-up
// when the holder lets go.
constexpr int kLockTries = 100;

void LockPool(Mutex* m) ACQUIRE(m) NO_THREAD_SAFETY_ANALYSIS {
  for (int i = 0; i < kLockTries; i++) {
    if (m->TryLock()) return;
    SpinPause();
  }
  m->Lock();
}

class SCOPED_CAPABILITY PoolLock {
 public:
  explicit PoolLock(Mutex* m) ACQUIRE(m) : m_(m) { LockPool(m_); }
  ~PoolLock() RELEASE() { m_->Unlock(); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  Mutex* const m_;
};

uint32_t OrDefault(int32_t setting, int32_t dflt) {
  return static_cast<uint32_t>(setting < 0 ? dflt : setting);
}

// The process's pools; never destroyed, since their workers never stop.
TyrnPoolPair& ProcessPools() {
  static auto* pools = new TyrnPoolPair;
  return *pools;
}

}  // namespace

uint32_t PoolSizes::BatchSize(int32_t setting) {
  if (setting < 0) return kDefaultBatchSize;
  // A worker that takes nothing would spin; each takes room for a batch.
  return static_cast<uint32_t>(std::clamp(setting, 1, kMaxBatchSize));
}

PoolSizes PoolSizes::FromSettings() {
  return PoolSizes{
      OrDefault(numThreadPoolThreads.load(), kDefaultThreads),
      OrDefault(numHighPriThreadPoolThreads.load(), kDefaultHighPriThreads),
      OrDefault(maxThreadPoolQueueSize.load(), kDefaultQueueSize),
      BatchSize(maxThreadPoolBatchSize.load()),
  };
}

int TyrnThreadPool::StartThread(pthread_t* tid, void* (*body)(void*), void* arg) {
  return pthread_create(tid, nullptr, body, arg);
}

TyrnThreadPool::TyrnThreadPool(bool highPri, ThreadStarter starter)
    : isHighPriPool_(highPri), starter_(starter) {}

int TyrnThreadPool::init(uint32_t numThreads, uint32_t qSize) {
  TRACE(Client, Debug, "Initializing thread pool with %d threads, %d max queue size",
        static_cast<int>(numThreads), static_cast<int>(qSize));
  TRACE(Client, Debug, "Thread Pool Batch Size: %d",
        static_cast<int>(PoolSizes::BatchSize(maxThreadPoolBatchSize.load())));
  MutexLock l(&poolMtx_);
  threadIds_.clear();
  maxQueueSize_ = qSize;
  totalThreads_ = numThreads;
  initErr_.store(0, std::memory_order_release);
  for (uint32_t i = 0; i < numThreads; i++) {
    pthread_t tid;
    int err = starter_(&tid, &TyrnThreadPool::poolWorker, this);
    if (err != 0) {
      TRACE(Client, Err, "Error creating new worker thread[%d]\n",
            static_cast<int>(threadIds_.size()));
      initErr_.store(err, std::memory_order_release);
      return err;
    }
    threadIds_.push_back(tid);
  }
  return 0;
}

bool TyrnThreadPool::append(ClientAsyncHandle* handle) {
  asyncHandles_.push_back(handle);
  queued_.store(asyncHandles_.size(), std::memory_order_relaxed);
  // A spinning worker takes it under the mutex before it would wait, and a
  // worker woken already takes everything queued when it runs (and wakes
  // another if it leaves some): a producer that queues faster than a woken
  // worker gets going would otherwise pay a wake-up for each handle.
  if (idleWorkers_ == 0 || spinners_ != 0 || wakePending_) return false;
  wakePending_ = true;
  return true;
}

bool TyrnThreadPool::enqueueHandle(ClientAsyncHandle* handle, bool failIfQueueFull) {
  bool wake = false;
  {
    PoolLock l(&poolMtx_);
    if (maxQueueSize_ != 0 && asyncHandles_.size() >= maxQueueSize_) {
      if (failIfQueueFull) return false;
      producersWaiting_.fetch_add(1);
      while (maxQueueSize_ != 0 && asyncHandles_.size() >= maxQueueSize_) {
        handleServicedCV_.Wait(&poolMtx_);
      }
      producersWaiting_.fetch_sub(1);
    }
    wake = append(handle);
  }
  // Woken after the unlock, so that the worker does not wait for the mutex
  // at once.
  if (wake) handleAvailableCV_.Signal();
  countQueued(1);
  return true;
}

void TyrnThreadPool::requeueHandle(ClientAsyncHandle* handle) {
  bool wake = false;
  {
    PoolLock l(&poolMtx_);
    wake = append(handle);
  }
  if (wake) handleAvailableCV_.Signal();
  countQueued(1);
}

bool TyrnThreadPool::spinForWork() {
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < kSpinChecks; i++) {
      if (queued_.load(std::memory_order_relaxed) != 0) return true;
      SpinPause();
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

size_t TyrnThreadPool::getHandles(ClientAsyncHandle** handles, size_t maxHandles) {
  size_t n = 0;
  {
    LockPool(&poolMtx_);
    if (asyncHandles_.empty() && spinners_ < kMaxSpinners) {
      // Work often follows soon after the last: a worker that watches for
      // it saves the producer a wake-up, and the work the time to wake. One
      // that saw work come but lost it to another watcher watches again, as
      // more is likely on its way: were it to sleep, the producer would wake
      // it for the next handle.
      spinners_++;
      bool came = true;
      while (came && asyncHandles_.empty()) {
        poolMtx_.Unlock();
        came = spinForWork();
        LockPool(&poolMtx_);
      }
      spinners_--;
    }
    while (asyncHandles_.empty()) {
      idleWorkers_++;
      handleAvailableCV_.Wait(&poolMtx_);
      idleWorkers_--;
    }
    // Whoever takes, the woken worker included, takes what the wake-up
    // was for: the next producer wakes again.
    wakePending_ = false;
    while (n < maxHandles && !asyncHandles_.empty()) {
      handles[n++] = asyncHandles_.front();
      asyncHandles_.pop_front();
    }
    queued_.store(asyncHandles_.size(), std::memory_order_relaxed);
    const bool more = !asyncHandles_.empty() && idleWorkers_ != 0;
    poolMtx_.Unlock();
    if (more) handleAvailableCV_.Signal();
  }
  countQueued(-static_cast<int64_t>(n));
  return n;
}

void TyrnThreadPool::handlesServiced(size_t n) {
  // A producer starts waiting only while the queue is full: some worker
  // takes those handles after it, under the mutex, and then sees it here.
  if (producersWaiting_.load() == 0) return;
  MutexLock l(&poolMtx_);
  for (size_t i = 0; i < n; i++) handleServicedCV_.Signal();
}

void TyrnThreadPool::countQueued(int64_t delta) const {
  AddClientCounter(isHighPriPool_ ? ClientCounter::highprithrpoolsize : ClientCounter::thrpoolsize,
                   delta);
}

void* TyrnThreadPool::poolWorker(void* arg) {
  auto* pool = static_cast<TyrnThreadPool*>(arg);
  // A worker hands each outcome of its calls on at once: a reply that
  // comes within a short watch spares it the wake-up.
  RpcThr::WatchBeforeSleeping(std::chrono::microseconds(60), false);
  std::vector<ClientAsyncHandle*> batch(PoolSizes::BatchSize(maxThreadPoolBatchSize.load()));
  for (;;) {
    size_t n = pool->getHandles(batch.data(), batch.size());
    const std::span<ClientAsyncHandle* const> taken(batch.data(), n);
    for (size_t i = 0; i < n;) i += batch[i]->doWorkRun(taken.subspan(i));
    pool->handlesServiced(n);
  }
  return nullptr;
}

uint32_t TyrnThreadPool::totalThreads() {
  MutexLock l(&poolMtx_);
  return totalThreads_;
}

size_t TyrnThreadPool::numWorkers() {
  MutexLock l(&poolMtx_);
  return threadIds_.size();
}

uint32_t TyrnThreadPool::queueLimit() {
  MutexLock l(&poolMtx_);
  return maxQueueSize_;
}

size_t TyrnThreadPool::numQueued() {
  MutexLock l(&poolMtx_);
  return asyncHandles_.size();
}

int TyrnThreadPool::waitingProducers() { return producersWaiting_.load(); }

int TyrnPoolPair::Init() {
  if (highPri() == nullptr) {
    MutexLock l(&initMutex_);
    const PoolSizes sizes = PoolSizes::FromSettings();
    bool normalFailed = false;
    if (normal() == nullptr) {
      auto* pool = new TyrnThreadPool(false, starter_);
      int err = pool->init(sizes.threads, sizes.queueSize);
      normal_.store(pool, std::memory_order_release);
      if (err != 0) {
        TRACE(Client, Err, "Error initializing the thread pool: %s(%d)", STRERROR(err), err);
        normalFailed = true;
      }
    }
    if (!normalFailed && highPri() == nullptr) {
      auto* pool = new TyrnThreadPool(true, starter_);
      int err = pool->init(sizes.highPriThreads, 0);
      highPri_.store(pool, std::memory_order_release);
      if (err != 0) {
        TRACE(Client, Err, "Error initializing the high Pri thread pool: %s(%d)", STRERROR(err),
              err);
      }
    }
  }
  int err = normal()->initError();
  if (err == 0 && highPri() != nullptr) err = highPri()->initError();
  return err;
}

int TyrnThreadPool::Init() { return ProcessPools().Init(); }

TyrnThreadPool* TyrnThreadPool::instance() { return ProcessPools().normal(); }

TyrnThreadPool* TyrnThreadPool::highPriInstance() { return ProcessPools().highPri(); }

bool TyrnThreadPool::EnqueueHandle(ClientAsyncHandle* handle, bool failIfQueueFull) {
  TyrnThreadPool* pool = instance();
  return pool != nullptr && pool->enqueueHandle(handle, failIfQueueFull);
}

bool TyrnThreadPool::RequeueHandle(ClientAsyncHandle* handle) {
  TyrnThreadPool* pool = instance();
  if (pool == nullptr) return false;
  pool->requeueHandle(handle);
  return true;
}

bool TyrnThreadPool::EnqueueHighPriHandle(ClientAsyncHandle* handle) {
  TyrnThreadPool* pool = highPriInstance();
  return pool != nullptr && pool->enqueueHandle(handle, false);
}

}  // namespace tyrn::fs
