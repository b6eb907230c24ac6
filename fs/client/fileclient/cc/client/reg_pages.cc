#include "fs/client/fileclient/cc/client/reg_pages.h"

#include <atomic>

#include "fs/common/mutex.h"

namespace tyrn::fs {

namespace {

struct FreeBuf {
  FreeBuf* next;
};

struct RegPool {
  Mutex availMtx_;
  FreeBuf* availM_ GUARDED_BY(availMtx_) = nullptr;
  // Peeked at without the lock only to decide whether to take it.
  std::atomic<bool> nonEmpty_{false};
  std::atomic<uint64_t> availCount_{0};
  uint64_t numFree_ GUARDED_BY(availMtx_) = 0;

  // Pops one buffer, or null when the list is empty.
  uint8_t* Pop() REQUIRES(availMtx_) {
    FreeBuf* b = availM_;
    if (b == nullptr) return nullptr;
    availM_ = b->next;
    numFree_--;
    nonEmpty_.store(availM_ != nullptr, std::memory_order_relaxed);
    return reinterpret_cast<uint8_t*>(b);
  }
  void Push(uint8_t* p) REQUIRES(availMtx_) {
    auto* b = reinterpret_cast<FreeBuf*>(p);
    b->next = availM_;
    availM_ = b;
    numFree_++;
    nonEmpty_.store(true, std::memory_order_relaxed);
  }
};

// Never destroyed: threads use it until the process ends.
RegPool& Pool() {
  static RegPool* pool = new RegPool;
  return *pool;
}

uint8_t* NewBuffer() { return new uint8_t[kRegPageSize]; }

}  // namespace

void AllocRegIov(iovec* iov, int numIov, int pageSize) {
  RegPool& p = Pool();
  int i = 0;
  if (p.nonEmpty_.load(std::memory_order_relaxed)) {
    MutexLock l(&p.availMtx_);
    for (; i < numIov; i++) {
      uint8_t* b = p.Pop();
      if (b == nullptr) break;
      iov[i].iov_base = b;
      iov[i].iov_len = static_cast<size_t>(pageSize);
    }
  }
  for (; i < numIov; i++) {
    iov[i].iov_base = NewBuffer();
    iov[i].iov_len = static_cast<size_t>(pageSize);
  }
}

void AllocRegIov(iovec* iov, int numIov) { AllocRegIov(iov, numIov, kRegPageSize); }

void FreeRegIov(iovec* iov, int numIov) {
  RegPool& p = Pool();
  MutexLock l(&p.availMtx_);
  for (int i = 0; i < numIov; i++) {
    if (iov[i].iov_base == nullptr) continue;
    p.Push(static_cast<uint8_t*>(iov[i].iov_base));
    iov[i].iov_base = nullptr;
  }
}

uint8_t* AllocOnePage() {
  RegPool& p = Pool();
  if (p.nonEmpty_.load(std::memory_order_relaxed)) {
    MutexLock l(&p.availMtx_);
    if (uint8_t* b = p.Pop()) return b;
  }
  p.availCount_.fetch_add(1, std::memory_order_relaxed);
  return NewBuffer();
}

void FreeOnePage(uint8_t* b) {
  RegPool& p = Pool();
  uint64_t left = p.availCount_.fetch_sub(1, std::memory_order_relaxed) - 1;
  if (left > kMaxKeptOnePages) {
    delete[] b;
    return;
  }
  MutexLock l(&p.availMtx_);
  p.Push(b);
}

uint64_t RegPagesFree() {
  RegPool& p = Pool();
  MutexLock l(&p.availMtx_);
  return p.numFree_;
}

uint64_t RegPagesCounted() { return Pool().availCount_.load(std::memory_order_relaxed); }

}  // namespace tyrn::fs
