// Units and gates for the write-queue tests: a unit that runs a function
// and records when it ran and was freed, and a gate that a unit can wait
// at, so that a test decides when a flusher moves on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class Gate {
 public:
  void Open() {
    MutexLock l(&mu_);
    open_ = true;
    cv_.SignalAll();
  }
  void WaitOpen() {
    MutexLock l(&mu_);
    while (!open_) cv_.Wait(&mu_);
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool open_ GUARDED_BY(mu_) = false;
};

class TestUnit final : public WriteBuffer {
 public:
  static constexpr int kType = 99;

  explicit TestUnit(std::function<int()> work = nullptr)
      : WriteBuffer(kType), work_(std::move(work)) {}

  int FlushWrite(JNIEnv** /*env*/) override {
    flushes_.fetch_add(1);
    return work_ ? work_() : 0;
  }
  void Free(JNIEnv* /*env*/) override {
    if (flushes_.load() == 1) freedAfterFlush_.store(true);
    frees_.fetch_add(1);
  }

  int flushes() const { return flushes_.load(); }
  int frees() const { return frees_.load(); }
  // Ran once and was then freed once.
  bool RanOnce() const { return flushes() == 1 && frees() == 1 && freedAfterFlush_.load(); }

 private:
  std::function<int()> work_;
  std::atomic<int> flushes_{0};
  std::atomic<int> frees_{0};
  std::atomic<bool> freedAfterFlush_{false};
};

using Units = std::vector<std::unique_ptr<TestUnit>>;

inline Units MakeUnits(int n, const std::function<int(int)>& work = nullptr) {
  Units units;
  for (int i = 0; i < n; i++) {
    units.push_back(std::make_unique<TestUnit>(
        work ? std::function<int()>([work, i] { return work(i); }) : nullptr));
  }
  return units;
}

inline int NumRanOnce(const Units& units) {
  int n = 0;
  for (const auto& u : units) n += u->RanOnce() ? 1 : 0;
  return n;
}

// Reads a statistics counter that flushers update with atomic adds.
inline uint64_t Load(uint64_t* counter) { return std::atomic_ref<uint64_t>(*counter).load(); }

}  // namespace tyrn::fs
