// What a cache survives: a lost location server, a moved location master,
// a container master that fails over, unreachable servers and malformed
// replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fs/proto/qarn.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/location_state.h"
#include "tests/cache/cid/cid_fixture.h"

namespace tyrn::fs::testing {
namespace {

// A loopback port that nothing listens on.
uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

TEST_F(CidCacheTest, LossOfALocationServerAndAMovedMasterAreSurvived) {
  StartCluster({.locationServers = 3});
  ClockPump pump;
  auto cache = NewCache();
  int idx = 0;
  int err = 0;

  cluster_->StopLocationServer(0);
  uint32_t a = NewContainer("after-loss", {0, 1});
  EXPECT_NE(cache->GetBinding(a, false, &idx, &err), nullptr) << err;

  cluster_->SetMasterLocationServer(2);
  uint32_t b = NewContainer("after-move", {1, 2});
  RpcBinding* got = cache->GetBinding(b, true, &idx, &err);
  ASSERT_NE(got, nullptr) << err;
  EXPECT_EQ(NodeOf(got), 1);
  EXPECT_EQ(cache->qarn().current(), 2) << "the master is kept once found";
}

TEST_F(CidCacheTest, ContainerMasterFailoverIsSurvived) {
  StartCluster({});
  ClockPump pump;
  auto cache = NewCache();
  uint32_t cid = NewContainer("failover", {0, 1, 2});
  int idx = 0;
  int err = 0;
  RpcBinding* master = cache->GetBinding(cid, true, &idx, &err);
  ASSERT_EQ(NodeOf(master), 0);

  // A live server reported failed stays the master.
  EXPECT_EQ(cache->ReportNodeFailure(cid, master, idx), EAGAIN);
  EXPECT_TRUE(cache->IsServerAlive(idx));

  // The master's node goes; the request loop takes it out, and the next
  // update reports it and gets the new master.
  cluster_->StopNode(0);
  cache->RemoveServer(cid, master, true, idx);
  EXPECT_FALSE(cache->IsServerAlive(idx));
  RpcBinding* next = cache->GetBinding(cid, true, &idx, &err);
  ASSERT_NE(next, nullptr) << err;
  EXPECT_NE(NodeOf(next), 0);
  EXPECT_EQ(state().Container(cid)->master, NodeOf(next));

  // The master moves while cached: the old one answers "not on node".
  int moved = NodeOf(next) == 1 ? 2 : 1;
  ASSERT_TRUE(state().MoveMaster(cid, moved));
  cache->HandleEnodevForCid(cid, next, true, idx);
  EXPECT_EQ(NodeOf(cache->GetBinding(cid, true, &idx, &err)), moved);
}

TEST_F(CidCacheTest, UpdateWithoutAMasterFailsAfterItsTriesWhileReadsGoOn) {
  StartCluster({});
  ClockPump pump;
  auto cache = NewCache();
  uint32_t cid = NewContainer("headless", {0, 1});
  ASSERT_TRUE(state().MoveMaster(cid, standin::LocationState::kNoMaster));
  int idx = 0;
  int err = 0;
  EXPECT_EQ(cache->GetBinding(cid, true, &idx, &err), nullptr);
  EXPECT_EQ(err, 3);
  EXPECT_NE(cache->GetBinding(cid, false, &idx, &err), nullptr);
  EXPECT_EQ(err, 0);
}

TEST_F(CidCacheTest, InitAgainstUnreachableServersFailsEvenWithHardMount) {
  StartCluster({});
  ClockPump pump;
  DisableHardMount(false);
  uint64_t dead[] = {PackEndpoint(0x7F000001, ClosedPort()),
                     PackEndpoint(0x7F000001, ClosedPort())};
  CidCache cache(cluster_->name().c_str());
  uint32_t root = 0;
  EXPECT_NE(cache.Init("tyrn.cluster.root", 2, dead, &root, &creds_, false), 0);
  EXPECT_TRUE(cache.isHardMount());

  // An unreachable first server is passed over.
  std::vector<uint64_t> q = QarnAddresses();
  q.insert(q.begin(), dead[0]);
  DisableHardMount(true);
  CidCache other(cluster_->name().c_str());
  EXPECT_EQ(
      other.Init("tyrn.cluster.root", static_cast<int>(q.size()), q.data(), &root, &creds_, false),
      0);
  EXPECT_FALSE(other.isHardMount());
  EXPECT_EQ(root, state().Volume("tyrn.cluster.root")->rootCid);
}

Server ServerAt(int32_t host, int32_t port, int extraAddresses = 0) {
  Server s;
  IPAddress* a = s.add_ips();
  a->set_host(host);
  a->set_port(port);
  for (int i = 0; i < extraAddresses; i++) {
    IPAddress* x = s.add_ips();
    x->set_host(host + 1 + i);
    x->set_port(port);
  }
  return s;
}

TEST_F(CidCacheTest, MalformedLocationRecordsGiveNoBindingOrAreCut) {
  StartCluster({});
  auto cache = NewCache();
  const int32_t host = 0x7F000050;
  struct Case {
    const char* what;
    qarn::ContainerInfo info;
    bool binding;
    int servers;
  };
  std::vector<Case> cases;
  cases.push_back({"no servers", {}, false, 0});
  {
    qarn::ContainerInfo c;
    *c.add_servers() = ServerAt(0, 0);
    cases.push_back({"only a zero address", c, false, 0});
  }
  {
    qarn::ContainerInfo c;
    *c.add_servers() = ServerAt(host, 7000, 30);
    *c.mutable_master() = ServerAt(host, 7000);
    cases.push_back({"too many addresses", c, true, 1});
  }
  {
    qarn::ContainerInfo c;
    for (int i = 0; i < 40; i++) *c.add_servers() = ServerAt(host + 100 + i, 7001);
    cases.push_back({"too many servers, no master", c, false, CidCache::kMaxServersPerCid});
    *c.mutable_master() = c.servers(39);
    cases.push_back({"master past the cut", c, true, CidCache::kMaxServersPerCid});
  }
  uint32_t cid = 3000;
  for (const Case& c : cases) {
    RpcBinding* b = cache->AddContainerInfo(cid, c.info, true, false, nullptr, false);
    EXPECT_EQ(b != nullptr, c.binding) << c.what;
    if (c.binding) {
      EXPECT_EQ(b->numIps(), c.info.servers(0).ips_size() > 1 ? RpcBinding::MaxIps : 1) << c.what;
      EXPECT_EQ(b->LowestPeerIp(), static_cast<uint32_t>(c.info.master().ips(0).host())) << c.what;
    }
    EXPECT_EQ(cache->ValidNumFileServers(cid), c.servers) << c.what;
    cid++;
  }
}

TEST_F(CidCacheTest, AServerBecomesOneBindingAPort) {
  StartCluster({});
  auto cache = NewCache();
  const int32_t host = 0x7F000060;
  qarn::ContainerInfo c;
  Server* s = c.add_servers();
  for (auto [h, port] : {std::pair{host, 7000}, {host + 1, 7000}, {host + 2, 7001}}) {
    IPAddress* a = s->add_ips();
    a->set_host(h);
    a->set_port(port);
  }
  s->add_secondaryports(7002);
  *c.mutable_master() = *s;
  ASSERT_NE(cache->AddContainerInfo(4000, c, true, false, nullptr, false), nullptr);
  int n = 0;
  int err = 0;
  RpcBinding* const* all = cache->GetAllBindings(4000, true, &n, &err);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(all[0]->port_, 7000);
  EXPECT_EQ(all[0]->numIps(), 2);
  EXPECT_EQ(all[1]->port_, 7001);
  EXPECT_EQ(all[1]->numIps(), 1);
  EXPECT_EQ(all[2]->port_, 7002);
  EXPECT_EQ(all[2]->numIps(), 3) << "a secondary port serves every address";
}

}  // namespace
}  // namespace tyrn::fs::testing
