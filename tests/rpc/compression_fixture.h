// Shared set-up of the compression service tests. Workers run for the life
// of the process, so every test shares the workers of one dispatcher
// instance, and they sleep on one ManualClock that is never destroyed: a
// test ends only once every worker sleeps on it again, so that none is left
// sleeping on a clock that another test installs and destroys.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "fs/common/clock.h"
#include "fs/rpc/compression.h"
#include "fs/rpc/global_dispatch.h"
#include "tests/rpc/dispatch_fixture.h"

namespace tyrn::fs::testing {

// What a job's completion saw.
struct Outcome {
  int calls = 0;
  int err = -1;
  std::thread::id thread;
  int iid = -1;
  int qid = -1;

  static void Record(void* arg, int err) {
    auto* o = static_cast<Outcome*>(arg);
    o->calls++;
    o->err = err;
    o->thread = std::this_thread::get_id();
    o->iid = g_Dispatch.GetMyInstanceId();
    o->qid = g_Dispatch.GetMyCpuQid();
  }
};

class CompressionTest : public ::testing::Test {
 protected:
  static constexpr int kCallerQid = CpuQ_FS;

  static ManualClock* WorkerClock() {
    static auto* clock = new ManualClock;  // never destroyed: workers sleep on it for ever
    return clock;
  }
  static int WorkerInstance() {
    static const int iid = FreshInstance();
    return iid;
  }

  void SetUp() override {
    Clock::SetForTesting(WorkerClock());
    g_Dispatch.SetMyCpuQid(kCallerQid, WorkerInstance());
  }
  void TearDown() override {
    WorkerClock()->WaitForSleepers(workersStarted_);
    g_Dispatch.SetMyCpuQid(0, 0);
    Clock::SetForTesting(nullptr);
  }

  // The service under test, with `workers` workers (0: none).
  Compression& Service(int workers) {
    if (workers > 0) {
      service_.Initialize(workers, WorkerInstance());
      workersStarted_ = std::max(workersStarted_, service_.numThreads());
    }
    return service_;
  }

  // Runs the caller's queue until `done`.
  static void DispatchUntil(const std::function<bool()>& done) {
    while (!done()) {
      g_Dispatch.Dispatch(false);
      if (!done()) g_Dispatch.WaitForWork();
    }
  }
  static void AwaitOne(const Outcome& o) {
    DispatchUntil([&] { return o.calls > 0; });
  }

  Compression service_;
  // Workers run on for the rest of the process: the most any test started.
  static inline int workersStarted_ = 0;
};

}  // namespace tyrn::fs::testing
