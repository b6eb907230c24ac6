// Shared set-up of the dispatcher tests: each test gets dispatcher instances
// of its own (queues keep their state for the life of the process), a
// ManualClock, and a log of the callbacks that ran.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/common/clock.h"
#include "fs/rpc/global_dispatch.h"

namespace tyrn::fs::testing {

// Instances 1..31 are handed out in turn; 0 is where unbound threads post.
inline int FreshInstance() {
  static std::atomic<int> next{0};
  return 1 + next.fetch_add(1) % (kMaxDispatchInstances - 1);
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::SetForTesting(&clock_);
    iid_ = FreshInstance();
  }
  void TearDown() override {
    g_Dispatch.SetMyCpuQid(0, 0);
    Clock::SetForTesting(nullptr);
  }

  // Public, for callbacks that act as the test.
 public:
  // Binds the calling thread to queue qid of this test's instance.
  void BindTo(int qid) { g_Dispatch.SetMyCpuQid(qid, iid_); }

  // A callback that appends its name (arg) to log_; owner thread only.
  static void Record(void* arg, int /*err*/) {
    auto* entry = static_cast<std::pair<DispatchTest*, std::string>*>(arg);
    entry->first->log_.push_back(entry->second);
  }
  std::pair<DispatchTest*, std::string>* Named(const std::string& name) {
    names_.push_back(std::make_unique<std::pair<DispatchTest*, std::string>>(this, name));
    return names_.back().get();
  }
  void AddTimed(uint64_t afterMillis, const std::string& name, GlobalDispatchWA* wa) {
    g_Dispatch.AddTimed(afterMillis, Record, Named(name), 0, 0, wa);
  }
  void Execute(const std::string& name, GlobalDispatchWA* wa) {
    g_Dispatch.Execute(Record, Named(name), 0, 0, wa);
  }
  void AdvanceMillis(int64_t ms) { clock_.Advance(ms * 1000); }
  // The log so far, emptied.
  std::vector<std::string> TakeLog() { return std::exchange(log_, {}); }

  ManualClock clock_;
  int iid_ = 0;
  std::vector<std::string> log_;
  std::vector<std::unique_ptr<std::pair<DispatchTest*, std::string>>> names_;
};

}  // namespace tyrn::fs::testing
