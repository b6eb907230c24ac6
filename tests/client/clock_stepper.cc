#include "tests/client/clock_stepper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/time_keeper.h"
#include "standin/cluster/cluster.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/request_log.h"
#include "standin/cluster/table_server.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {

namespace {

constexpr auto kPoll = std::chrono::microseconds(200);
// Real time that the engine gets to see one tick; far more than it needs.
constexpr auto kTickLimit = std::chrono::seconds(10);

void PokeEngine() {
  if (RpcServer* server = GetServer(0, 0)) server->Poke();
}

// One tick, made on the engine's RPC thread: the clock moves between two
// of its callbacks, never inside a pass of the call timer. The era moves
// as a pass begins and the pass arms the next timer as it ends, for a
// tick after the engine's time then; a move in between would leave that
// timer a tick ahead of the clock, and nothing would run it. Here every
// timer armed so far is due within a tick of the clock, and the move
// makes it overdue. It lives on the heap: one that never runs is left to
// the engine, not freed under it.
struct TickOnEngine {
  GlobalDispatchWA wa;
  RpcBindingInstance* timer = nullptr;
  // Threads whose new sleeps hold the tick back (see AdvanceUnlessAsleep).
  std::map<std::thread::id, uint64_t> idle;
  uint64_t era = 0;
  uint64_t nowMillis = 0;
  bool moved = false;
  std::atomic<bool> done{false};

  static void Run(void* arg, int /*err*/) {
    auto* t = static_cast<TickOnEngine*>(arg);
    t->era = t->timer->rpcStartEra();
    // One millisecond past the tick: a timer due exactly now waits for
    // the engine's next pass.
    t->moved = TestClock().AdvanceUnlessAsleep((int64_t{RpcBindingInstance::TickMillis} + 1) * 1000,
                                               t->idle);
    t->nowMillis = static_cast<uint64_t>(TestClock().NowMillis());
    t->done.store(true, std::memory_order_release);
  }
};

// TickCallTimer, unless a thread of `idle` has begun a sleep above its
// entry there by the time the clock would move: the tick would end that
// sleep unseen, for longer than it asked. False then, with the clock left.
bool TickCallTimerWhileIdle(const std::map<std::thread::id, uint64_t>& idle) {
  // The timer of the process's engine, whose calls the clients make.
  auto* tick = new TickOnEngine;
  tick->timer = GetBindingInstance(0, 0);
  tick->idle = idle;
  const auto limit = std::chrono::steady_clock::now() + kTickLimit;
  g_Dispatch.ExecuteAt(0, 0, CpuQ_Rpc, TickOnEngine::Run, tick, 0, 0, &tick->wa);
  while (!tick->done.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= limit) {
      ADD_FAILURE() << "the engine's RPC thread did not take the tick";
      return false;
    }
    PokeEngine();
    std::this_thread::sleep_for(kPoll);
  }
  RpcBindingInstance* timer = tick->timer;
  const uint64_t era = tick->era, now = tick->nowMillis;
  const bool moved = tick->moved;
  delete tick;
  if (!moved) return false;
  // The engine reads the time through its time keeper, when it has one,
  // which wakes on the clock's move; the poke makes it run its due timers.
  while (DispatchTimeMillis() < now || timer->rpcStartEra() == era) {
    if (std::chrono::steady_clock::now() >= limit) {
      ADD_FAILURE() << "the engine's call timer did not run: era " << timer->rpcStartEra()
                    << " was " << era << ", engine time " << DispatchTimeMillis() << " clock "
                    << now;
      break;
    }
    PokeEngine();
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace

void TickCallTimer() { TickCallTimerWhileIdle({}); }

std::function<bool()> LostReplyOutstanding(standin::Cluster* cluster) {
  // Calls of the request loop's programs that the nodes are done with:
  // lost (the reply dropped or never given) and answered. The clients'
  // count of ended calls takes every program of the loop, so a lost call
  // of one that is left out here would never be seen, and its caller would
  // wait for a tick that never comes.
  auto done = [cluster](int* lost, int* answered) {
    *lost = *answered = 0;
    for (int i = 0; i < cluster->size(); i++) {
      for (const standin::LogEntry& e : cluster->node(i).log().Entries()) {
        if (e.program != standin::kFileProgram && e.program != standin::kTableProgram) continue;
        switch (e.outcome) {
          case standin::Outcome::kDropped:
          case standin::Outcome::kUnanswered:
            ++*lost;
            break;
          case standin::Outcome::kPending:
          case standin::Outcome::kHeld:
            break;
          default:
            ++*answered;
        }
      }
    }
  };
  int lostBefore = 0, answeredBefore = 0;
  done(&lostBefore, &answeredBefore);
  const auto endedBefore =
      static_cast<int64_t>(ClientCounterValue(ClientCounter::totalrpcscompleted));
  return [=] {
    int lost = 0, answered = 0;
    done(&lost, &answered);
    auto ended =
        static_cast<int64_t>(ClientCounterValue(ClientCounter::totalrpcscompleted)) - endedBefore;
    // A reply on its way back counts as answered before the call ends;
    // ticking then costs a tick, never the call.
    return lost - lostBefore > ended - (answered - answeredBefore);
  };
}

ScopedCallTimeout::ScopedCallTimeout(int seconds) : saved_(RpcBinding::timeoutSeconds_.load()) {
  RpcBinding::timeoutSeconds_.store(seconds);
}

ScopedCallTimeout::~ScopedCallTimeout() { RpcBinding::timeoutSeconds_.store(saved_); }

std::vector<std::thread::id> FlushersToo() {
  struct Probe {
    std::mutex mu;
    std::condition_variable cv;
    int want = 0;
    std::vector<std::thread::id> ids;
  };
  // One probe per flusher: each holds its flusher until all have started,
  // so no flusher takes two. The process's flushers never end, so the
  // answer holds for the rest of the process.
  static const std::vector<std::thread::id> flushers = [] {
    Probe p;
    p.want = g_WriteQueue.numFlushers();
    auto job = [](JNIEnv*, void* arg, int) {
      auto* p = static_cast<Probe*>(arg);
      std::unique_lock<std::mutex> l(p->mu);
      p->ids.push_back(std::this_thread::get_id());
      p->cv.notify_all();
      p->cv.wait_for(l, kTickLimit, [p] { return static_cast<int>(p->ids.size()) >= p->want; });
    };
    std::vector<AsyncReqBuffer*> jobs;
    for (int i = 0; i < p.want; i++) jobs.push_back(g_WriteQueue.ScheduleAsyncRequest(job, &p));
    for (AsyncReqBuffer* j : jobs) {
      j->WaitOnCompletion();
      j->Free(nullptr);
    }
    EXPECT_EQ(static_cast<int>(p.ids.size()), p.want) << "a flusher was busy with other work";
    std::sort(p.ids.begin(), p.ids.end());
    EXPECT_EQ(std::unique(p.ids.begin(), p.ids.end()), p.ids.end());
    return p.ids;
  }();
  std::vector<std::thread::id> ids = flushers;
  ids.push_back(std::this_thread::get_id());
  return ids;
}

ClockStepper::ClockStepper(Hooks hooks, std::thread::id target)
    : ClockStepper(std::move(hooks), std::vector<std::thread::id>{target}) {}

ClockStepper::ClockStepper(Hooks hooks, std::vector<std::thread::id> targets)
    : hooks_(std::move(hooks)), thread_([this, targets = std::move(targets)] { Run(targets); }) {}

ClockStepper::~ClockStepper() {
  stop_.store(true);
  thread_.join();
}

void ClockStepper::Run(const std::vector<std::thread::id>& targets) {
  ManualClock& clock = TestClock();
  // The last sleep of each target that the clock moved for.
  std::map<std::thread::id, uint64_t> last;
  for (std::thread::id t : targets) last[t] = 0;
  while (!stop_.load()) {
    ManualClock::Sleep s;
    std::thread::id who;
    if (clock.WaitForSleepOfAny(last, kPoll, &who, &s)) {
      if (hooks_.asleep) hooks_.asleep();
      // Picked again as the clock moves: another target may have begun a
      // shorter sleep meanwhile. Counted as the clock moves, before the
      // target wakes: the test reads the count once the target's call ends.
      uint64_t serial = 0;
      const bool moved = clock.AdvanceToFirstEnd(
          last, [&](std::thread::id id, const ManualClock::Sleep& sleep, int64_t from) {
            who = id;
            serial = sleep.serial;
            sleeps_.fetch_add(1);
            if (sleep.deadline > from) slept_.fetch_add(sleep.deadline - from);
          });
      if (!moved) continue;
      last[who] = serial;
      // A call after the sleep runs the engine's timers on the new time.
      PokeEngine();
    } else if (hooks_.stuck && hooks_.stuck()) {
      // A target that begins a sleep meanwhile holds the tick back; its
      // sleep is stepped on the next round.
      TickCallTimerWhileIdle(last);
    }
  }
}

}  // namespace tyrn::fs::testing
