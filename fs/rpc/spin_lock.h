// A test-and-test-and-set spin lock for the dispatcher's inboxes, whose
// critical sections are a few pointer moves. Trivially destructible, so
// that it may sit in globals that threads use until the process ends.
#pragma once

#include <atomic>

#include "fs/common/thread_annotations.h"

namespace tyrn::fs {

class CAPABILITY("spin lock") SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock() ACQUIRE() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) __builtin_ia32_pause();
    }
  }
  void Unlock() RELEASE() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

class SCOPED_CAPABILITY SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock* l) ACQUIRE(l) : l_(l) { l_->Lock(); }
  ~SpinLockGuard() RELEASE() { l_->Unlock(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinLock* const l_;
};

}  // namespace tyrn::fs
