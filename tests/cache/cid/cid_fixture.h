// A container-location cache against a started stand-in cluster, over the
// process's one RPC engine on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/common/clock.h"
#include "standin/cluster/cluster.h"

namespace tyrn::fs::testing {

// The manual clock and the RPC engine, started once for the process.
ManualClock& TestClock();

// Moves the clock on by 50 ms every real millisecond while it lives, so
// that back-offs pass at once.
class ClockPump {
 public:
  ClockPump();
  ~ClockPump();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Fills credentials with a fixed user.
class TestCredentials final : public CredentialsSource {
 public:
  int AddCredentials(CredentialsMsg* creds, const char* userName, SetattrMsg* sattr) override;
};

class CidCacheTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void StartCluster(standin::ClusterOptions o);
  standin::LocationState& state() { return cluster_->locations(); }
  // Address << 32 | port of every location server, in order.
  std::vector<uint64_t> QarnAddresses();
  // A cache set up on the cluster; fails the test when Init does.
  std::unique_ptr<CidCache> NewCache(int* err = nullptr);
  // Container lookups received by all location servers.
  int Lookups();
  // The node whose address and port `b` names, or -1.
  int NodeOf(RpcBinding* b);
  // A container of a new volume on `replicas`, the first the master.
  uint32_t NewContainer(const std::string& volume, std::vector<int> replicas);

  TestCredentials creds_;
  std::unique_ptr<standin::Cluster> cluster_;
  uint32_t rootCid_ = 0;
};

}  // namespace tyrn::fs::testing
