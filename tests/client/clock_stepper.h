// Moves the test clock for one calling thread (or a few named threads),
// deterministically: whenever that thread sleeps on the clock, the clock
// goes on to the end of its sleep; while the test says that the thread
// waits for a reply that will never come, the engine's call timer is run
// one tick at a time until the call times out. Nothing else moves the
// clock, so a back-off sleeps exactly what it asked for, and a call in
// flight never times out because time raced past it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tyrn::fs::standin {
class Cluster;
}

namespace tyrn::fs::testing {

// Runs the engine's call timer once: the clock moves by one tick, and the
// call returns when the engine has seen it.
void TickCallTimer();

// True while a call of the process's clients waits for a reply that a node
// of `cluster` dropped: more file or table calls were lost there than ended
// here without an answer. For tests in which one thread makes such calls.
std::function<bool()> LostReplyOutstanding(standin::Cluster* cluster);

// Sets the engine's per-try call time-out while it lives, so that a call
// whose reply was lost ends after a few ticks of the call timer.
class ScopedCallTimeout {
 public:
  explicit ScopedCallTimeout(int seconds);
  ~ScopedCallTimeout();
  ScopedCallTimeout(const ScopedCallTimeout&) = delete;
  ScopedCallTimeout& operator=(const ScopedCallTimeout&) = delete;

 private:
  const int saved_;
};

// The calling thread and the flushers of the process's write queue, which
// run the jobs of a fan-out while its caller waits off the clock. Finds the
// flushers by keeping each of them busy with one job at once; a flusher
// busy with other work for longer than a few seconds fails the test.
std::vector<std::thread::id> FlushersToo();

class ClockStepper {
 public:
  struct Hooks {
    // True while the thread waits for a reply that will not come.
    std::function<bool()> stuck;
    // Runs while a target sleeps, before the clock moves on; the
    // thread has no call in flight then.
    std::function<void()> asleep;
  };
  // Steps for `target` (the constructing thread unless given) from now on.
  explicit ClockStepper(Hooks hooks = {}, std::thread::id target = std::this_thread::get_id());
  // Steps for every thread of `targets`, the sleep that ends first first,
  // for a call whose work runs on other threads too (see FlushersToo). No
  // sleep is overslept, but a target that runs while another sleeps sees
  // the clock move for that sleep.
  ClockStepper(Hooks hooks, std::vector<std::thread::id> targets);
  ~ClockStepper();
  ClockStepper(const ClockStepper&) = delete;
  ClockStepper& operator=(const ClockStepper&) = delete;

  // Sleeps of the target seen so far, and how far the clock moved for them.
  int sleeps() const { return sleeps_.load(); }
  int64_t sleptMicros() const { return slept_.load(); }

 private:
  void Run(const std::vector<std::thread::id>& targets);

  const Hooks hooks_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sleeps_{0};
  std::atomic<int64_t> slept_{0};
  std::thread thread_;
};

}  // namespace tyrn::fs::testing
