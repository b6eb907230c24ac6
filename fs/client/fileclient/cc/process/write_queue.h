// The process's one FIFO of background work and the flusher threads that
// run it. Every asynchronous unit of the library goes through it: file
// write-behind buffers, table put buffers, scanner read-ahead and other
// table jobs, stream flush buffers and consumer work items. A unit is any
// WriteBuffer; arbitrary functions travel as AsyncReqBuffer jobs.
//
// Units start in the order they were queued, but several flushers run them
// at once: ordering between units that must not overlap is each kind's
// business.
//
// The process queue, g_WriteQueue, is set up by the process start (Init,
// once) and never shut down or destroyed; its flushers end with the
// process. Tests make queues of their own, whose destructor stops and joins
// their flushers.
//
// Enq never waits for space, so it may be called under any lock ordered
// before the queue's mutex (an inode's flush-wait lock). A producer that
// Enq answers "full" calls Wait once it holds no lock of its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_buffer.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class WriteQueue {
 public:
  // The queue is full while it holds more than this many units.
  static constexpr int kFullAbove = 1000;
  static constexpr int kMaxFlushers = 128;
  // A flusher's stack when the process restricts it. Flushers run Java
  // callbacks of table and stream clients, and a call into a current Java
  // machine needs far more than a bare C stack.
  static constexpr size_t kRestrictedStackSize = size_t{1} << 20;
  // Bounds of the number of unwritten write-behind buffers one inode may
  // have before its writers wait.
  static constexpr int kMaxWaitBehind = 500;
  static constexpr int kPagesPerWaitBehind = 18;

  WriteQueue() = default;
  // Stops and joins the flushers. The process queue is never destroyed.
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Starts min(numThreads, 128) flushers, each with a stack of
  // kRestrictedStackSize when `restrictStackSize` (the default size when
  // that cannot be set), and sizes the write-behind limit from the process
  // page pool, which must be set up first. A flusher that cannot be created
  // is missing. Later calls do nothing.
  void Init(int numThreads, bool restrictStackSize) EXCLUDES(qMtx_);

  // Appends `wbuf`, which the queue owns from now until its Free, and wakes
  // an idle flusher. True when the queue now holds more than kFullAbove
  // units. Never waits except for the queue's mutex. `wbuf` must not be
  // queued already.
  bool Enq(WriteBuffer* wbuf) EXCLUDES(qMtx_);
  bool IsFull() EXCLUDES(qMtx_);
  // Returns once the queue holds at most kFullAbove units. The caller holds
  // no lock that a unit's work may need.
  void Wait() EXCLUDES(qMtx_);

  // Queues a job that runs fn(env, arg, 0) on a flusher, never waiting for
  // space. The caller owns one reference to the job and releases it with
  // Free, after WaitOnCompletion when it needs the result.
  AsyncReqBuffer* ScheduleAsyncRequest(CallbackFuncWithEnv* fn, void* arg) EXCLUDES(qMtx_);

  // Tells the flushers to stop once the queue is empty and joins them.
  // Nothing may be queued afterwards.
  void Stop() EXCLUDES(qMtx_);

  // The number of unwritten write-behind buffers one inode may have before
  // a writer of that inode waits; set by Init.
  int NumWBufToWaitBehind() const { return numWBufToWaitBehind_.load(std::memory_order_relaxed); }
  // That number for a page pool of `numTotalPages` pages: one buffer per 18
  // pages, at most 500, and 500 when the pool gives none.
  static int WaitBehindLimit(int numTotalPages);

  // Counts queued units also in `*counter` (the statistics block's
  // write-queue size), with atomic adds. Set before Init.
  void set_size_counter(uint64_t* counter) { sizeCounter_.store(counter); }

  // Snapshots, for statistics and tests.
  int numFlushers() EXCLUDES(qMtx_);
  int numQueued() EXCLUDES(qMtx_);
  int fullWaiters() EXCLUDES(qMtx_);

 private:
  static void* FlusherMain(void* queue);
  // The body of every flusher: runs units until told to stop.
  void Flusher() EXCLUDES(qMtx_);
  // The next unit, or null when the flusher must stop.
  WriteBuffer* Take() EXCLUDES(qMtx_);
  void CountQueued(int delta);

  Mutex qMtx_;
  int threadAvail_ GUARDED_BY(qMtx_) = 0;
  int numQueued_ GUARDED_BY(qMtx_) = 0;
  int qfullWaiters_ GUARDED_BY(qMtx_) = 0;
  // Emptiness is decided by qHead_ alone.
  WriteBuffer* qHead_ GUARDED_BY(qMtx_) = nullptr;
  WriteBuffer* qTail_ GUARDED_BY(qMtx_) = nullptr;
  CondVar qCond_;
  CondVar qfullCond_;
  bool initialized_ GUARDED_BY(qMtx_) = false;
  bool stopping_ GUARDED_BY(qMtx_) = false;
  std::vector<pthread_t> flushers_ GUARDED_BY(qMtx_);
  std::atomic<int> numWBufToWaitBehind_{kMaxWaitBehind};
  std::atomic<uint64_t*> sizeCounter_{nullptr};
};

// The process's write queue; never destroyed.
extern WriteQueue& g_WriteQueue;

}  // namespace tyrn::fs
