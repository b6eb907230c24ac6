// Worker pools for the asynchronous table work of the HBase-style front end.
// A process has two: the normal pool, whose queue limit holds producers
// back, and the high-priority pool, which has none and runs the completion
// callbacks of puts. A worker takes queued handles in batches, in queue
// order, and does their work in that order with no pool lock held.
//
// The process's pools are made by the first Init and live, with their
// workers, until the process ends: nothing stops a worker, joins it, empties
// a queue or destroys a pool.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fs/client/fileclient/cc/table/handle_ring.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

// One unit of pool work, defined by its users. The pool calls doWork once
// per queued entry; what the work does and who frees the handle is the
// user's business.
class ClientAsyncHandle {
 public:
  virtual ~ClientAsyncHandle() = default;
  virtual void doWork() = 0;
  // Does the work of this handle, the first of `taken` (what the worker
  // took from the queue from here on, in queue order), and may do that of
  // the handles after it together with its own: returns how many of
  // `taken` it did, at least 1, each as doWork would.
  virtual size_t doWorkRun(std::span<ClientAsyncHandle* const> taken) {
    (void)taken;
    doWork();
    return 1;
  }
};

// The pool sizes that the process settings give, each negative setting
// replaced by its default and the batch kept within 1 to kMaxBatchSize.
struct PoolSizes {
  static constexpr int32_t kDefaultThreads = 10;
  static constexpr int32_t kDefaultHighPriThreads = 2;
  static constexpr int32_t kDefaultQueueSize = 10000;
  static constexpr int32_t kDefaultBatchSize = 128;
  static constexpr int32_t kMaxBatchSize = 1024;

  uint32_t threads;
  uint32_t highPriThreads;
  uint32_t queueSize;  // 0: no limit
  uint32_t batchSize;

  // From the settings as they are now.
  static PoolSizes FromSettings();
  // The batch a worker takes at once for a setting of `setting`.
  static uint32_t BatchSize(int32_t setting);
};

class TyrnThreadPool {
 public:
  // Starts one worker thread, like pthread_create with default attributes.
  // Tests replace it to make a start fail.
  using ThreadStarter = int (*)(pthread_t* tid, void* (*body)(void*), void* arg);
  static int StartThread(pthread_t* tid, void* (*body)(void*), void* arg);

  explicit TyrnThreadPool(bool highPri, ThreadStarter starter = &StartThread);
  TyrnThreadPool(const TyrnThreadPool&) = delete;
  TyrnThreadPool& operator=(const TyrnThreadPool&) = delete;

  // Sets the queue limit (0: none) and starts `numThreads` workers, each
  // taking batches of the batch setting of the moment. With 0 threads the
  // pool queues and never runs. The first start that fails ends the
  // starting: its error is the result and the pool's initError, and the
  // workers started keep running. Called once, before anything is queued.
  int init(uint32_t numThreads, uint32_t qSize) EXCLUDES(poolMtx_);

  // Appends `handle`. At the queue limit: false at once with
  // `failIfQueueFull`, else waits until a finished batch makes room.
  bool enqueueHandle(ClientAsyncHandle* handle, bool failIfQueueFull) EXCLUDES(poolMtx_);
  // Appends a handle that the pool admitted before (a retry that its work
  // queues again) whatever the limit, never waiting: a worker that re-queues
  // must not wait for room that only workers make.
  void requeueHandle(ClientAsyncHandle* handle) EXCLUDES(poolMtx_);
  // Waits for work, then moves up to `maxHandles` handles from the queue's
  // front into `handles`; wakes another worker when some are left.
  size_t getHandles(ClientAsyncHandle** handles, size_t maxHandles) EXCLUDES(poolMtx_);
  // Tells up to n waiting producers that n handles have finished.
  void handlesServiced(size_t n) EXCLUDES(poolMtx_);

  bool isHighPriPool() const { return isHighPriPool_; }
  int initError() const { return initErr_.load(std::memory_order_acquire); }
  // Snapshots, for statistics and tests.
  uint32_t totalThreads() EXCLUDES(poolMtx_);
  size_t numWorkers() EXCLUDES(poolMtx_);
  uint32_t queueLimit() EXCLUDES(poolMtx_);
  size_t numQueued() EXCLUDES(poolMtx_);
  int waitingProducers() EXCLUDES(poolMtx_);

  // The process's pools: both made by the first Init that gets that far.
  // The normal pool's error, else the high-priority pool's.
  static int Init();
  // Queue on the normal pool; false when the pool does not exist or, with
  // `failIfQueueFull`, is at its limit.
  static bool EnqueueHandle(ClientAsyncHandle* handle, bool failIfQueueFull);
  // requeueHandle on the normal pool; false when it does not exist.
  static bool RequeueHandle(ClientAsyncHandle* handle);
  // Queue on the high-priority pool, never waiting; false only when the
  // pool does not exist.
  static bool EnqueueHighPriHandle(ClientAsyncHandle* handle);
  static TyrnThreadPool* instance();
  static TyrnThreadPool* highPriInstance();

 private:
  static void* poolWorker(void* pool);
  // Watches the queue's size for a short while: whether work came.
  bool spinForWork();
  // Appends; whether a worker waits for work and must be woken.
  bool append(ClientAsyncHandle* handle) REQUIRES(poolMtx_);
  void countQueued(int64_t delta) const;

  const bool isHighPriPool_;
  const ThreadStarter starter_;
  Mutex poolMtx_;
  CondVar handleAvailableCV_;
  CondVar handleServicedCV_;
  std::vector<pthread_t> threadIds_ GUARDED_BY(poolMtx_);
  // Keeps its room, so that queuing allocates nothing once warm.
  PointerRing<ClientAsyncHandle> asyncHandles_ GUARDED_BY(poolMtx_);
  uint32_t totalThreads_ GUARDED_BY(poolMtx_) = 0;
  uint32_t maxQueueSize_ GUARDED_BY(poolMtx_) = 0;
  // Changed under poolMtx_; read without it by finished batches.
  std::atomic<int> producersWaiting_{0};
  uint32_t idleWorkers_ GUARDED_BY(poolMtx_) = 0;
  uint32_t spinners_ GUARDED_BY(poolMtx_) = 0;
  // A worker has been woken for the queued handles and none has taken any
  // since.
  bool wakePending_ GUARDED_BY(poolMtx_) = false;
  // The queue's size, set under poolMtx_, for spinning workers.
  std::atomic<size_t> queued_{0};
  std::atomic<int> initErr_{0};
};

// A process's pair of pools and the making of them. The process has one
// (TyrnThreadPool::Init); tests make their own, whose pools, like the
// process's, are never destroyed.
class TyrnPoolPair {
 public:
  explicit TyrnPoolPair(TyrnThreadPool::ThreadStarter starter = &TyrnThreadPool::StartThread)
      : starter_(starter) {}

  // Makes what is missing: the normal pool first, then, unless its start
  // failed just now, the high-priority pool. The normal pool's error, else
  // the high-priority pool's.
  int Init() EXCLUDES(initMutex_);
  TyrnThreadPool* normal() const { return normal_.load(std::memory_order_acquire); }
  TyrnThreadPool* highPri() const { return highPri_.load(std::memory_order_acquire); }

 private:
  const TyrnThreadPool::ThreadStarter starter_;
  Mutex initMutex_;
  std::atomic<TyrnThreadPool*> normal_{nullptr};
  std::atomic<TyrnThreadPool*> highPri_{nullptr};
};

}  // namespace tyrn::fs
