// The memory budget of one producer. Every record claims bytes for its key
// and value before it is queued; the claim moves to the batch that carries
// the record and the bytes come back when the batch has been written.
// When the budget is used up, senders wait in arrival order: a new claim
// never overtakes a waiting one, and a large waiter at the head holds back
// smaller ones behind it. The pool counts bytes and allocates nothing.
//
// The common grant is one atomic add without a lock; the fit test and the
// add are separate steps, so concurrent grants may take the pool somewhat
// past its size: the budget is soft. Every waiter has its own condition,
// and the releasing thread removes it from the queue before it signals.
#pragma once

#include <atomic>
#include <cstdint>

#include "fs/common/mutex.h"

namespace tyrn::fs {

class BufferPool;
class VardelProducer;

// Bytes of a pool held by a record or a batch; empty when claimSz_ is 0.
struct BufferPoolClaim {
  BufferPool* myPool_ = nullptr;
  uint32_t claimSz_ = 0;
  bool empty() const { return claimSz_ == 0; }
};

// A waiting claim, on the waiting thread's stack.
struct BufferPoolClaimWaiter {
  uint32_t sz = 0;
  BufferPoolClaim* claim = nullptr;
  CondVar cv;
  bool granted = false;
  BufferPoolClaimWaiter* cnext = nullptr;
};

class BufferPool {
 public:
  // Pools smaller than this are raised to it.
  static constexpr uint32_t kMinPoolSz = 10240;
  // The pending counters are signed 32-bit: larger settings are cut here.
  static constexpr int64_t kMaxPoolSz = INT32_MAX;

  BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // The configured buffer.memory, clamped to [0, 2^31 - 1]. The forced
  // flush threshold is 70% of the pool; the largest grant what is left of
  // the pool above it, less 1000 bytes.
  void SetMaxPoolSz(int64_t sz);
  void SetProducer(VardelProducer* producer) { producer_ = producer; }
  VardelProducer* producer() const { return producer_; }

  // Fills the empty claim with min(sz, maxGrantSz()) bytes, waiting as long
  // as needed; 0.
  int GetClaimForRecord(uint32_t sz, BufferPoolClaim* claim) EXCLUDES(poolMutex_);
  // Moves the record's bytes into the batch's claim; returns them.
  uint32_t TransferRecordClaimToBatch(BufferPoolClaim* recordClaim, BufferPoolClaim* batchClaim);
  // Gives the claim's bytes back, grants waiters that now fit, oldest
  // first, and empties the claim.
  void ReleaseClaim(BufferPoolClaim* claim) EXCLUDES(poolMutex_);

  // Claims waiting (tests and traces).
  int NumWaiters() EXCLUDES(poolMutex_);
  uint32_t BytesUsed() const { return poolSz_.load(std::memory_order_relaxed); }
  uint32_t maxSz() const { return maxSz_; }
  uint32_t maxGrantSz() const { return maxGrantSz_; }
  uint32_t forceFlushThreshSz() const { return forceFlushThreshSz_; }

 private:
  bool TryGrant(uint32_t sz, BufferPoolClaim* claim);
  void WakeWaiters() REQUIRES(poolMutex_);

  uint32_t maxSz_ = 0;
  std::atomic<uint32_t> poolSz_{0};
  uint32_t maxGrantSz_ = 0;
  uint32_t forceFlushThreshSz_ = 0;
  std::atomic<BufferPoolClaimWaiter*> claimWaitersOldest_{nullptr};
  BufferPoolClaimWaiter* claimWaitersNewest_ GUARDED_BY(poolMutex_) = nullptr;
  VardelProducer* producer_ = nullptr;
  Mutex poolMutex_;
};

}  // namespace tyrn::fs
