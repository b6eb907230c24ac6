// A condition variable of the consumer that waits through the process
// clock, so that a test's ManualClock ends timed waits. Each waiter sleeps
// on a Sleeper of its own, registered while the caller's mutex is held;
// signals are given with that mutex held too, so no wake-up between a
// test of the condition and the wait is lost.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // Caller holds `mu` (the same one for every call on this list). Waits
  // for at most `micros` (negative: without limit) or until signalled.
  WaitResult Wait(Mutex* mu, int64_t micros) REQUIRES(mu) {
    Sleeper sleeper;
    waiters_.push_back(&sleeper);
    constexpr int64_t kForever = int64_t{1} << 60;
    WaitResult r = Clock::Get()->WaitFor(&sleeper, mu, micros < 0 ? kForever : micros);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (*it == &sleeper) {
        waiters_.erase(it);
        break;
      }
    }
    return r;
  }
  // Caller holds the list's mutex.
  void Signal() {
    if (!waiters_.empty()) {
      Sleeper* s = waiters_.front();
      waiters_.erase(waiters_.begin());
      s->Notify();
    }
  }
  void SignalAll() {
    for (Sleeper* s : waiters_) s->Notify();
    waiters_.clear();
  }
  bool empty() const { return waiters_.empty(); }

 private:
  std::vector<Sleeper*> waiters_;
};

}  // namespace tyrn::fs
