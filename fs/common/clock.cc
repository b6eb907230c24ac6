#include "fs/common/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace tyrn::fs {

namespace {

RealClock* TheRealClock() {
  static auto* clock = new RealClock;  // never destroyed: threads may still sleep at exit
  return clock;
}

std::atomic<Clock*> g_Clock{nullptr};

// The longest single condition wait of the real clock.
constexpr int64_t kMaxSliceMicros = int64_t{3600} * 1000000;

int64_t ReadClock(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

void Sleeper::Interrupt() {
  MutexLock l(&mu_);
  interrupted_ = true;
  cv_.SignalAll();
}

void Sleeper::Reset() {
  MutexLock l(&mu_);
  interrupted_ = false;
}

bool Sleeper::interrupted() {
  MutexLock l(&mu_);
  return interrupted_;
}

void Sleeper::Notify() {
  MutexLock l(&mu_);
  notified_ = true;
  cv_.SignalAll();
}

bool Sleeper::TakeNotification() {
  MutexLock l(&mu_);
  const bool was = notified_;
  notified_ = false;
  return was;
}

WaitResult Clock::WaitFor(Sleeper* sleeper, Mutex* mu, int64_t micros) {
  mu->Unlock();
  const WaitResult r = Wait(sleeper, micros, true);
  mu->Lock();
  return r;
}

Clock* Clock::Get() {
  Clock* c = g_Clock.load(std::memory_order_acquire);
  return c != nullptr ? c : TheRealClock();
}

void Clock::SetForTesting(Clock* clock) { g_Clock.store(clock, std::memory_order_release); }

int64_t RealClock::NowMicros() { return ReadClock(CLOCK_MONOTONIC); }

int64_t RealClock::WallMicros() { return ReadClock(CLOCK_REALTIME); }

bool Clock::SleepUntil(Sleeper* sleeper, int64_t deadlineMicros) {
  const int64_t left = deadlineMicros - NowMicros();
  return left <= 0 || SleepFor(sleeper, left);
}

bool RealClock::SleepFor(Sleeper* sleeper, int64_t micros) {
  return Wait(sleeper, micros, false) == WaitResult::kTimedOut;
}

WaitResult RealClock::Wait(Sleeper* sleeper, int64_t micros, bool notifiable) {
  const int64_t now = NowMicros();
  const int64_t deadline = micros > std::numeric_limits<int64_t>::max() - now
                               ? std::numeric_limits<int64_t>::max()
                               : now + micros;
  MutexLock l(&sleeper->mu_);
  for (;;) {
    if (sleeper->interrupted_) return WaitResult::kInterrupted;
    if (notifiable && sleeper->notified_) {
      sleeper->notified_ = false;
      return WaitResult::kNotified;
    }
    const int64_t left = deadline - NowMicros();
    if (left <= 0) return WaitResult::kTimedOut;
    // The condition variable counts in nanoseconds from now: a longer wait
    // overflows there, times out at once and would spin holding mu_, so that
    // Notify could not get in. Long waits go in slices.
    sleeper->cv_.WaitFor(&sleeper->mu_, std::chrono::microseconds(std::min(left, kMaxSliceMicros)));
  }
}

ManualClock::ManualClock(int64_t startMicros) : now_(startMicros) { asleep_.reserve(256); }

int64_t ManualClock::NowMicros() {
  MutexLock l(&mu_);
  return now_;
}

int64_t ManualClock::WallMicros() { return NowMicros(); }

bool ManualClock::SleepFor(Sleeper* sleeper, int64_t micros) {
  return Wait(sleeper, micros, false) == WaitResult::kTimedOut;
}

bool ManualClock::SleepUntil(Sleeper* sleeper, int64_t deadlineMicros) {
  MutexLock l(&mu_);
  return WaitUntil(sleeper, deadlineMicros, false) == WaitResult::kTimedOut;
}

WaitResult ManualClock::Wait(Sleeper* sleeper, int64_t micros, bool notifiable) {
  MutexLock l(&mu_);
  return WaitUntil(sleeper, now_ + micros, notifiable);
}

WaitResult ManualClock::WaitUntil(Sleeper* sleeper, int64_t deadline, bool notifiable) {
  sleepers_++;
  const std::thread::id self = std::this_thread::get_id();
  asleep_.push_back(Asleep{self, Sleep{++lastSerial_, deadline}, sleeper, notifiable});
  changed_.SignalAll();
  WaitResult r = WaitResult::kTimedOut;
  while (now_ < deadline) {
    // Interrupts and notifications are signalled on the sleeper's own
    // variable; poll them on a short real-time wait so that one condition
    // variable serves all.
    if (sleeper->interrupted()) {
      r = WaitResult::kInterrupted;
      break;
    }
    if (notifiable && sleeper->TakeNotification()) {
      r = WaitResult::kNotified;
      break;
    }
    changed_.WaitFor(&mu_, std::chrono::milliseconds(1));
  }
  sleepers_--;
  for (auto it = asleep_.begin(); it != asleep_.end(); ++it) {
    if (it->id != self) continue;
    *it = asleep_.back();
    asleep_.pop_back();
    break;
  }
  changed_.SignalAll();
  return r;
}

void ManualClock::Advance(int64_t micros) {
  MutexLock l(&mu_);
  now_ += micros;
  changed_.SignalAll();
}

bool ManualClock::AdvanceUnlessAsleep(int64_t micros,
                                      const std::map<std::thread::id, uint64_t>& after) {
  MutexLock l(&mu_);
  std::thread::id who;
  if (FirstSleep(after, &who) != nullptr) return false;
  now_ += micros;
  changed_.SignalAll();
  return true;
}

void ManualClock::WaitForSleepers(int n) {
  MutexLock l(&mu_);
  while (sleepers_ < n) changed_.Wait(&mu_);
}

bool ManualClock::WaitForSleepOf(std::thread::id id, uint64_t after,
                                 std::chrono::microseconds limit, Sleep* out) {
  std::thread::id who;
  return WaitForSleepOfAny({{id, after}}, limit, &who, out);
}

bool ManualClock::WaitForSleepOfAny(const std::map<std::thread::id, uint64_t>& after,
                                    std::chrono::microseconds limit, std::thread::id* who,
                                    Sleep* out) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock l(&mu_);
  for (;;) {
    if (const Sleep* first = FirstSleep(after, who)) {
      *out = *first;
      return true;
    }
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    changed_.WaitFor(&mu_, std::chrono::duration_cast<std::chrono::microseconds>(left));
  }
}

bool ManualClock::AdvanceToFirstEnd(
    const std::map<std::thread::id, uint64_t>& after,
    const std::function<void(std::thread::id who, const Sleep& s, int64_t fromMicros)>& moved) {
  MutexLock l(&mu_);
  std::thread::id who;
  const Sleep* first = FirstSleep(after, &who);
  if (first == nullptr) return false;
  const Sleep s = *first;
  // Recorded before the sleeper can see the new time, which it reads
  // under this lock.
  moved(who, s, now_);
  if (s.deadline > now_) {
    now_ = s.deadline;
    changed_.SignalAll();
  }
  return true;
}

const ManualClock::Sleep* ManualClock::FirstSleep(const std::map<std::thread::id, uint64_t>& after,
                                                  std::thread::id* who) {
  const Sleep* first = nullptr;
  for (const auto& [id, serial] : after) {
    const std::thread::id want = id;
    auto it = std::find_if(asleep_.begin(), asleep_.end(),
                           [want](const Asleep& a) { return a.id == want; });
    if (it == asleep_.end() || it->sleep.serial <= serial) continue;
    if (first == nullptr || it->sleep.deadline < first->deadline) {
      first = &it->sleep;
      *who = id;
    }
  }
  return first;
}

bool ManualClock::WakeSignalled() {
  MutexLock l(&mu_);
  for (const Asleep& a : asleep_) {
    MutexLock s(&a.sleeper->mu_);
    if (a.sleeper->interrupted_ || (a.notifiable && a.sleeper->notified_)) {
      changed_.SignalAll();
      return true;
    }
  }
  return false;
}

int ManualClock::sleepers() {
  MutexLock l(&mu_);
  return sleepers_;
}

}  // namespace tyrn::fs
