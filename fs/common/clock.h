// The library's one source of time. Every back-off, cache lifetime and
// periodic thread asks the process clock for the time and sleeps through it,
// so that tests can install a ManualClock and advance time instead of
// sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "fs/common/mutex.h"

namespace tyrn::fs {

class Clock;

// What one thread sleeps on. Interrupt() ends the current sleep early and
// makes the next one return at once, until Reset(). Notify() ends the
// current or the next wait (Clock::WaitFor) once; plain sleeps ignore it.
// Owned by whoever owns the sleeping thread; must outlive the sleep.
class Sleeper {
 public:
  Sleeper() = default;
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  void Interrupt() EXCLUDES(mu_);
  void Reset() EXCLUDES(mu_);
  bool interrupted() EXCLUDES(mu_);
  void Notify() EXCLUDES(mu_);

 private:
  friend class Clock;
  friend class RealClock;
  friend class ManualClock;
  // Consumes a notification; false when there is none.
  bool TakeNotification() EXCLUDES(mu_);

  Mutex mu_;
  CondVar cv_;
  bool interrupted_ GUARDED_BY(mu_) = false;
  bool notified_ GUARDED_BY(mu_) = false;
};

// Why a wait ended.
enum class WaitResult { kNotified, kTimedOut, kInterrupted };

class Clock {
 public:
  virtual ~Clock() = default;

  // Microseconds on a clock that never goes back; its zero is arbitrary.
  virtual int64_t NowMicros() = 0;
  // Microseconds since the epoch, for time stamps and expiry times that are
  // stored or sent.
  virtual int64_t WallMicros() = 0;
  // Sleeps for `micros`. Returns true when the time passed, false when the
  // sleeper was interrupted.
  virtual bool SleepFor(Sleeper* sleeper, int64_t micros) = 0;
  // Sleeps until the clock reads `deadlineMicros`, as SleepFor does. A
  // sleeper that read the time to find its deadline is not carried past it
  // by a move of the clock before it fell asleep.
  virtual bool SleepUntil(Sleeper* sleeper, int64_t deadlineMicros);
  // A condition wait: releases `mu`, waits until the sleeper is notified
  // or interrupted or `micros` have passed, and takes `mu` again. A
  // notification given while the caller held `mu`, before the wait began,
  // still ends it, so that the caller may test its condition under `mu`,
  // wait, and test again.
  WaitResult WaitFor(Sleeper* sleeper, Mutex* mu, int64_t micros) REQUIRES(mu);

  int64_t NowMillis() { return NowMicros() / 1000; }
  int64_t NowSeconds() { return NowMicros() / 1000000; }

  // The process clock: the real one unless a test replaced it.
  static Clock* Get();
  // Replaces the process clock; null restores the real one. Tests only, and
  // only while no thread of the library is running.
  static void SetForTesting(Clock* clock);

 private:
  friend class RealClock;
  friend class ManualClock;
  // Sleeps for `micros` or until interrupted, or, when notifiable, until
  // notified.
  virtual WaitResult Wait(Sleeper* sleeper, int64_t micros, bool notifiable) = 0;
};

// The operating system's clocks.
class RealClock final : public Clock {
 public:
  int64_t NowMicros() override;
  int64_t WallMicros() override;
  bool SleepFor(Sleeper* sleeper, int64_t micros) override;

 private:
  WaitResult Wait(Sleeper* sleeper, int64_t micros, bool notifiable) override;
};

// A clock that moves only when told to. Sleepers wake when Advance() carries
// the time past their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startMicros = 1'000'000'000'000'000);

  int64_t NowMicros() override EXCLUDES(mu_);
  int64_t WallMicros() override EXCLUDES(mu_);
  bool SleepFor(Sleeper* sleeper, int64_t micros) override EXCLUDES(mu_);
  bool SleepUntil(Sleeper* sleeper, int64_t deadlineMicros) override EXCLUDES(mu_);

  void Advance(int64_t micros) EXCLUDES(mu_);
  // Advance(micros), unless one of the threads of `after` sleeps in a
  // sleep numbered above its own entry there: false then, and the clock
  // stays, so that a move meant for others never ends such a sleep.
  bool AdvanceUnlessAsleep(int64_t micros, const std::map<std::thread::id, uint64_t>& after)
      EXCLUDES(mu_);
  void AdvanceSeconds(int64_t secs) { Advance(secs * 1000000); }
  // Blocks until at least `n` threads sleep on this clock, so that a test
  // can advance time knowing who will see it.
  void WaitForSleepers(int n) EXCLUDES(mu_);
  int sleepers() EXCLUDES(mu_);
  // Wakes at once the sleepers that were notified or interrupted, which
  // would otherwise see it within a millisecond; whether there were any.
  bool WakeSignalled() EXCLUDES(mu_);

  // One sleep of one thread: its number among the sleeps on this clock
  // (from 1), and the time it ends at.
  struct Sleep {
    uint64_t serial = 0;
    int64_t deadline = 0;
  };
  // Waits, for at most `limit` of real time, until thread `id` sleeps in a
  // sleep numbered above `after`; true with that sleep in *out. A test
  // moves the clock for one thread at a time so, knowing that the thread
  // waits for nothing else.
  bool WaitForSleepOf(std::thread::id id, uint64_t after, std::chrono::microseconds limit,
                      Sleep* out) EXCLUDES(mu_);
  // The same for several threads, each with its own `after`: of those that
  // sleep in such a sleep, the one whose sleep ends first, in *who and
  // *out. Moving the clock to that end oversleeps none of them.
  bool WaitForSleepOfAny(const std::map<std::thread::id, uint64_t>& after,
                         std::chrono::microseconds limit, std::thread::id* who, Sleep* out)
      EXCLUDES(mu_);
  // Picks as WaitForSleepOfAny does, without waiting, and moves the clock
  // to the end of that sleep in the same step, so that no sleep begun in
  // between is overslept. False when none of them sleeps so. `moved` runs
  // with the pick and the time before the move, inside that step: what it
  // records is there before the sleeper wakes.
  bool AdvanceToFirstEnd(
      const std::map<std::thread::id, uint64_t>& after,
      const std::function<void(std::thread::id who, const Sleep& s, int64_t fromMicros)>& moved)
      EXCLUDES(mu_);

 private:
  WaitResult Wait(Sleeper* sleeper, int64_t micros, bool notifiable) override EXCLUDES(mu_);
  WaitResult WaitUntil(Sleeper* sleeper, int64_t deadline, bool notifiable) REQUIRES(mu_);
  const Sleep* FirstSleep(const std::map<std::thread::id, uint64_t>& after, std::thread::id* who)
      REQUIRES(mu_);

  Mutex mu_;
  CondVar changed_;
  int64_t now_ GUARDED_BY(mu_);
  int sleepers_ GUARDED_BY(mu_) = 0;
  uint64_t lastSerial_ GUARDED_BY(mu_) = 0;
  // Each sleeping thread's sleep, what it sleeps on and whether a
  // notification ends it. Kept in place, so that a sleep allocates nothing.
  struct Asleep {
    std::thread::id id;
    Sleep sleep;
    Sleeper* sleeper = nullptr;
    bool notifiable = false;
  };
  std::vector<Asleep> asleep_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs
