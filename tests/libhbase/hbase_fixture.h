// One stand-in cluster that serves tables, named in the clusters file of
// the process's installation directory, with a "tables" volume mounted at
// /tables, and helpers to wait for callbacks of the pool threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/csupport/support_fixture.h"
#include "tyrn/hbase.h"

namespace tyrn::fs::testing {

// Counts events of other threads; waits are bounded so a lost callback
// fails the test instead of hanging it.
class Events {
 public:
  void Add(int n = 1) {
    std::lock_guard<std::mutex> l(mu_);
    count_ += n;
    cv_.notify_all();
  }
  // Whether `n` events have come within 20 s.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> l(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Holds every worker of the process's normal pool and fills its queue
// while it lives (`workers` and `queue` the pool's sizes).
class FullPool {
 public:
  FullPool(int workers, int queue);
  ~FullPool();
  bool ok() const { return ok_; }

 private:
  class Holder;
  std::vector<std::unique_ptr<Holder>> holders_;
  int before_ = 0;
  bool ok_ = true;
};

// Whether `done` becomes true within 20 s of polling.
bool Eventually(const std::function<bool()>& done);

// Every test runs against a plain and a secure cluster (tickets, and its
// tables' data encrypted on the wire).
struct HBaseSetup {
  const char* name;
  bool secure = false;
  bool proxyTicket = false;  // the secure cluster's ticket may act for others
};
inline const HBaseSetup kHBaseSetups[] = {{"Plain"}, {"Secure", true}};
inline std::string HBaseSetupName(const ::testing::TestParamInfo<HBaseSetup>& info) {
  return info.param.name;
}

class HBaseTest : public SupportTest, public ::testing::WithParamInterface<HBaseSetup> {
 protected:
  static constexpr const char* kDir = "/tables";
  // The normal pool of the process: few workers and a short queue, so that
  // tests can fill it.
  static constexpr int kPoolThreads = 4;
  static constexpr int kPoolQueue = 8;

  void SetUp() override;
  void TearDown() override;

  // A table of `families` made directly in the stand-in, wire-secure on a
  // secure cluster.
  void MakeTable(const std::string& path, std::vector<std::string> families = {"f1", "f2"});
  // A connection to the cluster by its name, destroyed at the end unless
  // the test destroys it (Forget).
  tydb_connection_t Connect(const char* user = nullptr);
  void Forget(tydb_connection_t conn) { std::erase(conns_, conn); }
  // "host:port" of the cluster's location server.
  std::string HostList();

  standin::Cluster* c_ = nullptr;
  std::vector<tydb_connection_t> conns_;
};

}  // namespace tyrn::fs::testing
