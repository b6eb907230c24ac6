#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"

#include <algorithm>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TYRN_THREAD_POOL_CC);

namespace tyrn::fs {

namespace {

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

void TyrnThreadPool::append(ClientAsyncHandle* handle) {
  asyncHandles_.push_back(handle);
  handleAvailableCV_.Signal();
}

bool TyrnThreadPool::enqueueHandle(ClientAsyncHandle* handle, bool failIfQueueFull) {
  {
    MutexLock l(&poolMtx_);
    if (maxQueueSize_ != 0 && asyncHandles_.size() >= maxQueueSize_) {
      if (failIfQueueFull) return false;
      producersWaiting_++;
      while (maxQueueSize_ != 0 && asyncHandles_.size() >= maxQueueSize_) {
        handleServicedCV_.Wait(&poolMtx_);
      }
      producersWaiting_--;
    }
    append(handle);
  }
  countQueued(1);
  return true;
}

void TyrnThreadPool::requeueHandle(ClientAsyncHandle* handle) {
  {
    MutexLock l(&poolMtx_);
    append(handle);
  }
  countQueued(1);
}

size_t TyrnThreadPool::getHandles(ClientAsyncHandle** handles, size_t maxHandles) {
  size_t n = 0;
  {
    MutexLock l(&poolMtx_);
    while (asyncHandles_.empty()) handleAvailableCV_.Wait(&poolMtx_);
    while (n < maxHandles && !asyncHandles_.empty()) {
      handles[n++] = asyncHandles_.front();
      asyncHandles_.pop_front();
    }
    if (!asyncHandles_.empty()) handleAvailableCV_.Signal();
  }
  countQueued(-static_cast<int64_t>(n));
  return n;
}

void TyrnThreadPool::handlesServiced(size_t n) {
  MutexLock l(&poolMtx_);
  for (size_t i = 0; i < n; i++) handleServicedCV_.Signal();
}

void TyrnThreadPool::countQueued(int64_t delta) const {
  AddClientCounter(isHighPriPool_ ? ClientCounter::highprithrpoolsize : ClientCounter::thrpoolsize,
                   delta);
}

void* TyrnThreadPool::poolWorker(void* arg) {
  auto* pool = static_cast<TyrnThreadPool*>(arg);
  std::vector<ClientAsyncHandle*> batch(PoolSizes::BatchSize(maxThreadPoolBatchSize.load()));
  for (;;) {
    size_t n = pool->getHandles(batch.data(), batch.size());
    for (size_t i = 0; i < n; i++) batch[i]->doWork();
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

int TyrnThreadPool::waitingProducers() {
  MutexLock l(&poolMtx_);
  return producersWaiting_;
}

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
