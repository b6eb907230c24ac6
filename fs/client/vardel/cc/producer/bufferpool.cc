#include "fs/client/vardel/cc/producer/bufferpool.h"

#include <algorithm>

#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_BUFFERPOOL_CC);

namespace tyrn::fs {

namespace {

constexpr double kForceFlushShare = 0.7;
constexpr uint32_t kGrantMargin = 1000;

}  // namespace

BufferPool::BufferPool() { TRACE(StreamsClient, Debug, "BufferPool: initialized"); }

void BufferPool::SetMaxPoolSz(int64_t sz) {
  const int64_t clamped = std::clamp<int64_t>(sz, 0, kMaxPoolSz);
  maxSz_ = std::max<uint32_t>(static_cast<uint32_t>(clamped), kMinPoolSz);
  forceFlushThreshSz_ = static_cast<uint32_t>(static_cast<double>(maxSz_) * kForceFlushShare);
  maxGrantSz_ = maxSz_ - forceFlushThreshSz_ - kGrantMargin;
  TRACE(StreamsClient, Debug,
        "SetMaxPoolSz: bufferpool maxSz %lu forceFlushThreshSz %lu maxGrantSz %lu",
        static_cast<unsigned long>(maxSz_), static_cast<unsigned long>(forceFlushThreshSz_),
        static_cast<unsigned long>(maxGrantSz_));
}

bool BufferPool::TryGrant(uint32_t sz, BufferPoolClaim* claim) {
  if (static_cast<uint64_t>(maxSz_) < static_cast<uint64_t>(BytesUsed()) + sz) return false;
  poolSz_.fetch_add(sz, std::memory_order_relaxed);
  claim->myPool_ = this;
  claim->claimSz_ = sz;
  return true;
}

int BufferPool::GetClaimForRecord(uint32_t sz, BufferPoolClaim* claim) {
  const uint32_t a = std::min(sz, maxGrantSz_);
  if (claimWaitersOldest_.load(std::memory_order_acquire) == nullptr && TryGrant(a, claim)) {
    return 0;
  }
  MutexLock l(&poolMutex_);
  if (claimWaitersOldest_.load(std::memory_order_relaxed) == nullptr && TryGrant(a, claim)) {
    return 0;
  }
  BufferPoolClaimWaiter w;
  w.sz = a;
  w.claim = claim;
  if (claimWaitersNewest_ == nullptr) {
    claimWaitersOldest_.store(&w, std::memory_order_release);
  } else {
    claimWaitersNewest_->cnext = &w;
  }
  claimWaitersNewest_ = &w;
  while (!w.granted) w.cv.Wait(&poolMutex_);
  return 0;
}

void BufferPool::WakeWaiters() {
  for (BufferPoolClaimWaiter* w = claimWaitersOldest_.load(std::memory_order_relaxed); w != nullptr;
       w = claimWaitersOldest_.load(std::memory_order_relaxed)) {
    if (!TryGrant(w->sz, w->claim)) return;
    claimWaitersOldest_.store(w->cnext, std::memory_order_release);
    if (w->cnext == nullptr) claimWaitersNewest_ = nullptr;
    // The waiter may return (and its record leave the stack) once it sees
    // the grant: nothing touches it after the signal.
    w->granted = true;
    w->cv.Signal();
  }
}

void BufferPool::ReleaseClaim(BufferPoolClaim* claim) {
  TRACE(StreamsClient, Debug, "ReleaseBatchClaim: size %lu",
        static_cast<unsigned long>(claim->claimSz_));
  if (!claim->empty()) {
    MutexLock l(&poolMutex_);
    poolSz_.fetch_sub(claim->claimSz_, std::memory_order_relaxed);
    WakeWaiters();
  }
  claim->myPool_ = nullptr;
  claim->claimSz_ = 0;
}

int BufferPool::NumWaiters() {
  MutexLock l(&poolMutex_);
  int n = 0;
  for (BufferPoolClaimWaiter* w = claimWaitersOldest_.load(std::memory_order_relaxed); w != nullptr;
       w = w->cnext) {
    n++;
  }
  return n;
}

uint32_t BufferPool::TransferRecordClaimToBatch(BufferPoolClaim* recordClaim,
                                                BufferPoolClaim* batchClaim) {
  if (batchClaim->myPool_ == nullptr) batchClaim->myPool_ = recordClaim->myPool_;
  const uint32_t moved = recordClaim->claimSz_;
  TRACE(StreamsClient, Debug, "TransferRecordClaimToBatch: transfering %lu to batch %lu",
        static_cast<unsigned long>(moved), static_cast<unsigned long>(batchClaim->claimSz_));
  batchClaim->claimSz_ += moved;
  recordClaim->myPool_ = nullptr;
  recordClaim->claimSz_ = 0;
  return moved;
}

}  // namespace tyrn::fs
