#include "fs/client/fileclient/cc/process/write_queue.h"

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_WRITEQUEUE_CC);

namespace tyrn::fs {

WriteQueue& g_WriteQueue = *new WriteQueue;

WriteQueue::~WriteQueue() { Stop(); }

int WriteQueue::WaitBehindLimit(int numTotalPages) {
  int limit = numTotalPages / kPagesPerWaitBehind;
  return limit <= 0 || limit > kMaxWaitBehind ? kMaxWaitBehind : limit;
}

void WriteQueue::Init(int numThreads, bool restrictStackSize) {
  MutexLock l(&qMtx_);
  if (initialized_) return;
  initialized_ = true;

  pthread_attr_t attr;
  pthread_attr_t* attrp = nullptr;
  if (restrictStackSize && pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kRestrictedStackSize) == 0) {
      attrp = &attr;
    } else {
      pthread_attr_destroy(&attr);
    }
  }

  if (numThreads > kMaxFlushers) numThreads = kMaxFlushers;
  TRACE(Client, Debug, "Initializing %d number of writer/flusher threads", numThreads);
  for (int i = 0; i < numThreads; i++) {
    pthread_t tid;
    if (pthread_create(&tid, attrp, &WriteQueue::FlusherMain, this) == 0) flushers_.push_back(tid);
  }
  if (attrp != nullptr) pthread_attr_destroy(attrp);

  numWBufToWaitBehind_.store(WaitBehindLimit(ProcessShmem()->numTotalPages()),
                             std::memory_order_relaxed);
}

bool WriteQueue::Enq(WriteBuffer* wbuf) {
  bool full;
  {
    MutexLock l(&qMtx_);
    wbuf->nextbuf_ = nullptr;
    if (qHead_ == nullptr) {
      qHead_ = wbuf;
    } else {
      qTail_->nextbuf_ = wbuf;
    }
    qTail_ = wbuf;
    numQueued_++;
    full = numQueued_ > kFullAbove;
    // The woken flusher runs on another core; the caller goes on with its
    // own work rather than giving its core away.
    if (threadAvail_ > 0) qCond_.Signal();
  }
  CountQueued(1);
  return full;
}

bool WriteQueue::IsFull() {
  MutexLock l(&qMtx_);
  return numQueued_ > kFullAbove;
}

void WriteQueue::Wait() {
  MutexLock l(&qMtx_);
  qfullWaiters_++;
  while (numQueued_ > kFullAbove) qfullCond_.Wait(&qMtx_);
  qfullWaiters_--;
}

AsyncReqBuffer* WriteQueue::ScheduleAsyncRequest(CallbackFuncWithEnv* fn, void* arg) {
  auto* job = new AsyncReqBuffer(fn, arg);
  // Jobs never wait for space.
  Enq(job);
  return job;
}

void WriteQueue::Stop() {
  std::vector<pthread_t> flushers;
  {
    MutexLock l(&qMtx_);
    stopping_ = true;
    qCond_.SignalAll();
    flushers.swap(flushers_);
  }
  for (pthread_t tid : flushers) pthread_join(tid, nullptr);
}

int WriteQueue::numFlushers() {
  MutexLock l(&qMtx_);
  return static_cast<int>(flushers_.size());
}

int WriteQueue::numQueued() {
  MutexLock l(&qMtx_);
  return numQueued_;
}

int WriteQueue::fullWaiters() {
  MutexLock l(&qMtx_);
  return qfullWaiters_;
}

void* WriteQueue::FlusherMain(void* queue) {
  static_cast<WriteQueue*>(queue)->Flusher();
  return nullptr;
}

void WriteQueue::Flusher() {
  // The thread's Java environment, once a unit has attached it.
  JNIEnv* env = nullptr;
  while (WriteBuffer* wbuf = Take()) {
    CountQueued(-1);
    int err = wbuf->FlushWrite(&env);
    if (err != 0) TRACE(Client, Err, "WriteBuf null/err. %d", err);
    wbuf->Free(env);
  }
}

WriteBuffer* WriteQueue::Take() {
  MutexLock l(&qMtx_);
  threadAvail_++;
  while (qHead_ == nullptr && !stopping_) qCond_.Wait(&qMtx_);
  threadAvail_--;
  WriteBuffer* wbuf = qHead_;
  if (wbuf == nullptr) return nullptr;
  qHead_ = wbuf->nextbuf_;
  numQueued_--;
  if (numQueued_ <= kFullAbove && qfullWaiters_ > 0) qfullCond_.SignalAll();
  return wbuf;
}

void WriteQueue::CountQueued(int delta) {
  uint64_t* counter = sizeCounter_.load(std::memory_order_acquire);
  if (counter != nullptr)
    std::atomic_ref<uint64_t>(*counter).fetch_add(static_cast<uint64_t>(delta));
}

}  // namespace tyrn::fs
