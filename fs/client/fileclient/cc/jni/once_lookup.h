// Builds a process-wide table of Java ids once, under clientInitMutex, and
// publishes it whole: readers that find it published use it without a
// lock. A table that could not be completed is published as failed and
// never built again (the classes of a running machine do not change).
#pragma once

#include <atomic>

#include "fs/client/fileclient/cc/client/process_start.h"

namespace tyrn::fs {

template <typename Info>
class OnceLookup {
 public:
  // The table, built by build(Info*) -> bool the first time; null when the
  // build failed.
  template <typename Build>
  const Info* Get(Build&& build) {
    int s = state_.load(std::memory_order_acquire);
    if (s == kUnset) {
      MutexLock lock(&clientInitMutex());
      s = state_.load(std::memory_order_relaxed);
      if (s == kUnset) {
        s = build(&info_) ? kReady : kFailed;
        state_.store(s, std::memory_order_release);
      }
    }
    return s == kReady ? &info_ : nullptr;
  }

 private:
  static constexpr int kUnset = 0;
  static constexpr int kReady = 1;
  static constexpr int kFailed = 2;
  std::atomic<int> state_{kUnset};
  Info info_{};
};

}  // namespace tyrn::fs
