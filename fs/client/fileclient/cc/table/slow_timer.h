// Times a table operation for its slow-call trace, only while the process's
// threshold (slowOpsTraceThreshold) is on.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/common/clock.h"

namespace tyrn::fs {

class SlowTimer {
 public:
  SlowTimer()
      : threshold_(slowOpsTraceThreshold.load(std::memory_order_relaxed)),
        start_(threshold_ > 0 ? Clock::Get()->NowMicros() : 0) {}
  // Elapsed milliseconds when they reach the threshold, else -1.
  long long SlowMs() const {
    if (threshold_ <= 0) return -1;
    long long ms = (Clock::Get()->NowMicros() - start_) / 1000;
    return ms >= threshold_ ? ms : -1;
  }

 private:
  int32_t threshold_;
  int64_t start_;
};

}  // namespace tyrn::fs
