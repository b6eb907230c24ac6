// The dispatcher's millisecond clock, and the optional time-keeper thread
// that a host program may install to serve it from a cached value.
//
// Timers, the dispatch loop and everything that stamps work with
// DispatchTimeMillis read the process clock (fs/common/clock.h), so that
// tests that install a ManualClock move the dispatcher's time too. The
// library itself never installs a time keeper.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>

#include "fs/common/clock.h"

namespace tyrn::fs {

class TimeKeeper {
 public:
  // Reads the clock once, so that an installed keeper that was not started
  // gives the time of its creation rather than 0.
  TimeKeeper();
  TimeKeeper(const TimeKeeper&) = delete;
  TimeKeeper& operator=(const TimeKeeper&) = delete;

  // Starts the keeper's thread unless one runs already. The thread runs
  // until the process ends, so the keeper must never be destroyed after.
  void Start();
  // The thread's body: refreshes the cached clock about every millisecond.
  // Returns at once when a keeper thread was started before.
  void Run();

  // The cached clock; fills `tv` when given and counts the call.
  uint64_t CurrentTimeMillis(timeval* tv);
  uint64_t numGetTimeCalls() const { return numGetTimeCalls_.load(std::memory_order_relaxed); }

 private:
  void Refresh();

  Sleeper sleeper_;
  std::atomic<int64_t> currentTimeMicros_{0};
  std::atomic<uint64_t> currentTimeMillis_{0};
  std::atomic<uint64_t> numGetTimeCalls_{0};
};

// Null unless a host program installs a keeper (before any dispatcher
// thread runs); never reset once set.
extern std::atomic<TimeKeeper*> g_TimeKeeper;

// The dispatcher's clock in milliseconds; fills `tv` (if given) with the
// same instant as seconds and microseconds.
uint64_t DispatchTimeMillis(timeval* tv = nullptr);

}  // namespace tyrn::fs
