// Filling and keeping container locations: one lookup for many waiting
// threads, expiry on the clock, topology order, hits that allocate nothing.
#include <chrono>
#include <thread>
#include <vector>

#include "fs/proto/qarn.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/faults.h"
#include "tests/cache/cid/cid_fixture.h"
#include "tests/support/alloc_counter.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

TEST_F(CidCacheTest, SixteenThreadsMissingOneContainerCauseOneLookup) {
  StartCluster({});
  auto cache = NewCache();
  uint32_t cid = NewContainer("v16", {0, 1, 2});
  standin::Node& qarn = cluster_->locationServer(0);
  qarn.faults().Add(kQarnProgram, qarn::ContainerLookupProc, 1, Fault::Hold());

  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  std::vector<RpcBinding*> got(kThreads);
  std::vector<int> errs(kThreads, -1);
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      int idx = -1;
      got[i] = cache->GetBinding(cid, i % 2 == 0, &idx, &errs[i]);
    });
  }
  ASSERT_TRUE(qarn.WaitForHeld(1, std::chrono::seconds(10)));
  // Let the other threads reach the cache while the lookup is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  qarn.ReleaseHeld();
  for (auto& t : threads) t.join();

  EXPECT_EQ(Lookups(), 1);
  for (int i = 0; i < kThreads; i++) {
    EXPECT_EQ(errs[i], 0);
    ASSERT_NE(got[i], nullptr);
    if (i % 2 == 0) {
      EXPECT_EQ(NodeOf(got[i]), 0) << "updates go to the master";
    }
  }
}

TEST_F(CidCacheTest, EntriesExpireOnTheClockUnlessMarkedNoDelete) {
  StartCluster({});
  SetExpireCidCacheInSecs(100);
  auto cache = NewCache();
  uint32_t kept = NewContainer("kept", {1});
  uint32_t cid = NewContainer("expiring", {0});
  int idx = 0;
  int err = 0;
  ASSERT_NE(cache->GetBinding(cid, false, &idx, &err), nullptr);
  ASSERT_NE(cache->GetBinding(kept, false, &idx, &err), nullptr);
  {
    MutexLock l(&cache->cidMtx_);
    ASSERT_NE(cache->Lookup(kept), nullptr);
    cache->Lookup(kept)->noDelete = true;
  }
  ASSERT_EQ(Lookups(), 2);

  TestClock().AdvanceSeconds(99);
  ASSERT_NE(cache->GetBinding(cid, false, &idx, &err), nullptr);
  EXPECT_EQ(Lookups(), 2) << "still fresh";

  TestClock().AdvanceSeconds(2);
  ASSERT_NE(cache->GetBinding(cid, false, &idx, &err), nullptr);
  ASSERT_NE(cache->GetBinding(kept, false, &idx, &err), nullptr);
  EXPECT_EQ(Lookups(), 3) << "only the expired entry is looked up again";

  SetExpireCidCacheInSecs(0);
  uint32_t forever = NewContainer("forever", {2});
  ASSERT_NE(cache->GetBinding(forever, false, &idx, &err), nullptr);
  TestClock().AdvanceSeconds(10'000'000);
  ASSERT_NE(cache->GetBinding(forever, false, &idx, &err), nullptr);
  EXPECT_EQ(Lookups(), 4) << "a lifetime of 0 keeps entries for ever";
}

TEST_F(CidCacheTest, ReadsPreferTheNearestServer) {
  StartCluster({.nodes = 4});
  state().SetClientTopology("/dc1/rack2/client");
  state().SetTopology(0, "/dc1/rack1/n0");
  state().SetTopology(1, "/dc2/rack9/n1");
  state().SetTopology(2, "/dc1/rack2/n2");
  state().SetTopology(3, "");
  auto cache = NewCache();
  EXPECT_EQ(cache->topology(), "/dc1/rack2/client");
  uint32_t cid = NewContainer("near", {3, 1, 0, 2});

  int idx = -1;
  int err = 0;
  RpcBinding* b = cache->GetBinding(cid, false, &idx, &err);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(NodeOf(b), 2);
  std::vector<uint64_t> order;
  ASSERT_EQ(cache->GetIpPortsForCid(cid, &order), 0);
  std::vector<uint64_t> want;
  for (int n : {2, 0, 1, 3}) {
    want.push_back(PackEndpoint(cluster_->node(n).addressNumber(), cluster_->node(n).port()));
  }
  EXPECT_EQ(order, want) << "nearest first, unknown topology last";

  // The nearest gone, reads move to the next nearest; updates stay on the master.
  cache->RemoveServer(cid, b, false, idx);
  EXPECT_FALSE(cache->IsServerAlive(idx));
  EXPECT_EQ(NodeOf(cache->GetBinding(cid, false, &idx, &err)), 0);
  EXPECT_EQ(NodeOf(cache->GetBinding(cid, true, &idx, &err)), 3);
}

TEST_F(CidCacheTest, HitAllocatesNothing) {
  StartCluster({});
  auto cache = NewCache();
  uint32_t cid = NewContainer("hit", {0, 1});
  int idx = 0;
  int err = 0;
  ASSERT_NE(cache->GetBinding(cid, false, &idx, &err), nullptr);
  long before = ThreadAllocations();
  for (int i = 0; i < 100; i++) {
    cache->GetBinding(cid, i % 2 == 0, &idx, &err);
    int n = 0;
    cache->GetAllBindings(cid, false, &n, &err);
  }
  EXPECT_EQ(ThreadAllocations(), before);
}

TEST_F(CidCacheTest, AnswersWhatItHoldsOfAContainer) {
  StartCluster({});
  auto cache = NewCache();
  uint32_t cid = NewContainer("hosts", {1, 2});
  int idx = 0;
  int err = -1;
  EXPECT_EQ(cache->GetBinding(0, false, &idx, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
  int n = 0;
  EXPECT_EQ(cache->GetAllBindings(0, false, &n, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(cache->GetBinding(777777, false, &idx, &err), nullptr);
  EXPECT_EQ(err, ENOENT) << "a container the cluster does not hold";

  std::vector<char*> hosts;
  std::vector<uint16_t> ports;
  const char* master = nullptr;
  uint16_t masterPort = 0;
  ASSERT_EQ(cache->GetHostsPortsForCid(cid, &hosts, &ports, &master, &masterPort), 0);
  EXPECT_EQ(masterPort, cluster_->node(1).port());
  EXPECT_EQ(hosts.size(), ports.size());
  for (char* h : hosts) free(h);
  EXPECT_EQ(cache->ValidNumFileServers(cid), 2);
  EXPECT_FALSE(cache->IsSnapOrMirror(cid));
  EXPECT_EQ(cache->GetHostsPortsForCid(777777, nullptr, nullptr, nullptr, nullptr), -ENOENT);

  RpcBinding* const* all = cache->GetAllBindings(cid, true, &n, &err);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(NodeOf(all[0]), 1);
  cache->RemoveEntryForCid(cid);
  EXPECT_EQ(cache->ValidNumFileServers(cid), 0);
  EXPECT_EQ(NodeOf(all[0]), 1) << "binding arrays outlive their entries";
}

TEST_F(CidCacheTest, ContainerNotOnNodeSkipsTheServerForAMinute) {
  StartCluster({});
  auto cache = NewCache();
  uint32_t cid = NewContainer("enodev", {0, 1});
  int idx = 0;
  int err = 0;
  RpcBinding* first = cache->GetBinding(cid, false, &idx, &err);
  ASSERT_NE(first, nullptr);
  cache->HandleEnodevForCid(cid, first, false, idx);
  EXPECT_EQ(cache->ValidNumFileServers(cid), 1);
  EXPECT_NE(cache->GetBinding(cid, false, &idx, &err), first);
  TestClock().AdvanceSeconds(61);
  EXPECT_EQ(cache->GetBinding(cid, false, &idx, &err), first);
  EXPECT_EQ(Lookups(), 1);
}

}  // namespace
}  // namespace tyrn::fs::testing
