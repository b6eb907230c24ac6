// A table's replication administered against the stand-in's table servers,
// plain and secure: replicas and upstreams, statistics gathered from every
// container of the volume, and the schema refresh of every tablet, each
// fan-out's jobs going out as their caller.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

class ReplicationTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override { Start(GetParam()); }

  // A table of `tablets` tablets, split at keys "k000", "k001", ...
  FidMsg TableOfTablets(const std::string& name, int tablets, standin::TableShape shape = {}) {
    for (int i = 1; i < tablets; i++) {
      char key[16];
      snprintf(key, sizeof key, "k%03d", i);
      shape.splitKeys.push_back(key);
    }
    return MakeTable(std::string(kDir) + "/" + name, shape);
  }
  // `fault` for the `nth` call from now of the procedure on node `node`.
  void OnNode(int node, uint32_t proc, Fault fault, int nth = 1) {
    int next = cluster_->node(node).log().CountOf(standin::kTableProgram, proc) + nth;
    cluster_->node(node).faults().Add(standin::kTableProgram, proc, next, fault, 1);
  }
  static TableReplicaStatus Pending(uint32_t replica, uint64_t bytes) {
    TableReplicaStatus s;
    s.set_replicaidx(replica);
    s.set_bytespending(bytes);
    s.set_minpendingts(static_cast<uint32_t>(bytes));
    return s;
  }
};

TEST_P(ReplicationTest, ReplicasAndUpstreamsAreAddedEditedListedAndRemoved) {
  FidMsg t = MakeTable(std::string(kDir) + "/r");
  TableReplicaDesc d;
  d.set_clustername("far");
  d.set_tablepath("/far/t");
  uint64_t vn = 0;
  ASSERT_EQ(client_->AddTableReplica(t, d, &vn), 0);
  EXPECT_EQ(vn, tables().SchemaVersion(t));
  EXPECT_EQ(client_->AddTableReplica(t, d, nullptr), EEXIST);

  TableReplicaDesc edited;
  edited.set_ispaused(true);
  ASSERT_EQ(client_->EditTableReplica(t, "far", "/far/t", true, edited, &vn), 0);
  EXPECT_EQ(vn, tables().SchemaVersion(t));
  auto replicas = tables().Replicas(t);
  ASSERT_EQ(replicas.size(), 1u);
  EXPECT_TRUE(replicas[0].ispaused());
  EXPECT_EQ(replicas[0].tablepath(), "/far/t");
  auto edits = Sent<TableReplicaEditRequest>(TableReplicaEditProc);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(edits[0].has_allowallcfs() && edits[0].allowallcfs());
  EXPECT_EQ(edits[0].replicaclustername(), "far");

  TableReplicaListResponse list;
  ASSERT_EQ(client_->ListTableReplicas(t, false, false, &list), 0);
  ASSERT_EQ(list.replicas_size(), 1);
  EXPECT_EQ(list.replicas(0).clustername(), "far");

  TableUpstreamDesc up;
  up.set_clustername("near");
  up.set_tablepath("/near/t");
  ASSERT_EQ(client_->AddTableUpstream(t, up, &vn), 0);
  EXPECT_EQ(vn, tables().SchemaVersion(t));
  TableUpstreamListResponse ups;
  ASSERT_EQ(client_->ListTableUpstreams(t, &ups), 0);
  ASSERT_EQ(ups.upstreams_size(), 1);
  EXPECT_EQ(ups.upstreams(0).tablepath(), "/near/t");

  ASSERT_EQ(client_->RemoveTableUpstream(t, up), 0);
  EXPECT_EQ(client_->RemoveTableUpstream(t, up), ENOENT);
  ASSERT_EQ(client_->RemoveTableReplica(t, d), 0);
  EXPECT_EQ(client_->RemoveTableReplica(t, d), ENOENT);
  EXPECT_TRUE(tables().Replicas(t).empty());
  EXPECT_TRUE(tables().Upstreams(t).empty());
}

// Containers c0 (the table's) .. c6, two a page; c4's job fails. Its page's
// newer job (c5) is waited for first and stays merged; c6 is never asked.
TEST_P(ReplicationTest, StatisticsAreGatheredFromEveryContainerPageByPageUntilAJobFails) {
  FidMsg t = MakeTable(std::string(kDir) + "/stats");
  // Masters of the containers added to the two data containers' 1 and 2.
  const std::vector<int> masters = {1, 2, 0, 1};
  for (int m : masters) {
    ASSERT_NE(cluster_->locations().AddContainer(volumeId_, {m, (m + 1) % 3}), 0u);
  }
  std::vector<uint32_t> cids = VolumeContainers();
  ASSERT_EQ(cids.size(), 7u);
  ASSERT_EQ(cids[0], t.cid());
  for (size_t i = 0; i < cids.size(); i++) {
    tables().SetReplicaRecords(t, cids[i], {Pending(1, uint64_t{1} << i)});
  }
  cluster_->locations().SetContainersPageSize(2);

  TableReplicaListResponse list;
  ASSERT_EQ(client_->ListTableReplicas(t, true, true, &list), 0);
  ASSERT_EQ(list.replicastatus_size(), 1);
  // Every container but the table's own, once.
  EXPECT_EQ(list.replicastatus(0).bytespending(), 0x7Eu);
  EXPECT_EQ(list.replicastatus(0).minpendingts(), 2u);
  auto asked = Sent<TableReplicaStatsRequest>(TableReplicaStatsProc);
  ASSERT_EQ(asked.size(), 6u);
  for (const auto& req : asked) EXPECT_EQ(req.tablefid().uniq(), t.uniq());

  // c4 is mastered by node 2, whose calls so far were c2's and c4's.
  const int before = Calls(TableReplicaStatsProc);
  OnNode(2, TableReplicaStatsProc, Fault::Status(EIO), 2);
  TableActivity report;
  EXPECT_EQ(client_->GetTableReplicationStats(t, &report), EIO);
  EXPECT_EQ(Calls(TableReplicaStatsProc) - before, 5);
  ASSERT_EQ(report.replicas_size(), 1);
  EXPECT_EQ(report.replicas(0).bytespending(), 2u + 4u + 8u + 32u);

  // The listing keeps what the server sent when the gathering fails.
  TableReplicaListResponse failed;
  OnNode(2, TableReplicaStatsProc, Fault::Status(EIO), 1);
  EXPECT_EQ(client_->ListTableReplicas(t, true, true, &failed), EIO);
  EXPECT_EQ(failed.replicastatus_size(), 0);
}

TEST_P(ReplicationTest, EveryTabletReloadsTheSchemaFiftyAtATimeDespiteARefusal) {
  FidMsg t = TableOfTablets("refresh", 120);
  TableReplicaDesc d;
  d.set_clustername("far");
  d.set_tablepath("/far/t");
  uint64_t vn = 0;
  ASSERT_EQ(client_->AddTableReplica(t, d, &vn), 0);
  // One tablet of the second batch on node 1 refuses.
  OnNode(1, SchemaRefreshProc, Fault::Status(EACCES), 40);
  InodeRef ino = client_->itab().CreateOrUpdate(t, nullptr, nullptr, true, false, false);
  ASSERT_TRUE(ino);
  client_->RefreshSchemaOnAllTablets(ino.get(), vn);

  auto lookups = Sent<TabletLookupRequest>(TabletLookupProc);
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_EQ(lookups[0].key(), "");
  EXPECT_EQ(lookups[1].key(), "k050");
  EXPECT_EQ(lookups[2].key(), "k100");
  for (const auto& l : lookups) EXPECT_EQ(l.numfids(), 50u);
  EXPECT_EQ(Calls(SchemaRefreshProc), 120);
  int loaded = 0;
  for (const auto& tablet : tables().Tablets(t)) loaded += tablet.loadedVersion == vn;
  EXPECT_EQ(loaded, 119);
}

// An impersonated caller's fan-outs: every job's request names that user,
// not the client's own.
// On a secure cluster an impersonating client holds a ticket that may act
// for others.
class ReplicationActingForOthersTest : public ReplicationTest {};

TEST_P(ReplicationActingForOthersTest, EveryJobOfAnImpersonatedCallerCarriesThatUser) {
  const ActingUser alice{4321, {4321, 77}, kNoEgid};
  standin::TableShape shape;
  shape.owner.uid = alice.userID;
  shape.owner.gids = {4321};
  FidMsg t = TableOfTablets("alice", 60, shape);
  for (uint32_t cid : VolumeContainers()) {
    tables().SetReplicaRecords(t, cid, {Pending(1, 1)});
  }
  {
    ScopedActingUser as(alice);
    InodeRef ino = client_->itab().CreateOrUpdate(t, nullptr, nullptr, true, false, false);
    client_->RefreshSchemaOnAllTablets(ino.get(), tables().SchemaVersion(t));
    TableActivity report;
    EXPECT_EQ(client_->GetTableReplicationStats(t, &report), 0);
  }
  auto refreshes = Sent<SchemaRefreshRequest>(SchemaRefreshProc);
  ASSERT_EQ(refreshes.size(), 60u);
  for (const auto& r : refreshes) EXPECT_EQ(r.creds().uid(), alice.userID);
  auto stats = Sent<TableReplicaStatsRequest>(TableReplicaStatsProc);
  ASSERT_EQ(stats.size(), 2u);
  for (const auto& r : stats) EXPECT_EQ(r.creds().uid(), alice.userID);
  if (!setup_.secure) {
    int loaded = 0;
    for (const auto& tablet : tables().Tablets(t)) loaded += tablet.loadedVersion > 0;
    EXPECT_EQ(loaded, 60) << "the owner's refreshes were taken";
  }
}

// Fan-outs on some clients while others are made and closed.
TEST_P(ReplicationTest, FanOutsRunWhileClientsClose) {
  FidMsg t = TableOfTablets("busy", 12);
  for (uint32_t cid : VolumeContainers()) {
    tables().SetReplicaRecords(t, cid, {Pending(1, 1)});
  }
  ClockPump pump;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; round++) {
        ClientPtr c = NewClient();
        if (!c) {
          failures++;
          continue;
        }
        if (i % 2 == 0) {
          TableActivity report;
          if (c->GetTableReplicationStats(t, &report) != 0) failures++;
        } else {
          InodeRef ino = c->itab().CreateOrUpdate(t, nullptr, nullptr, true, false, false);
          c->RefreshSchemaOnAllTablets(ino.get(), tables().SchemaVersion(t));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Calls(SchemaRefreshProc), 2 * 5 * 12);
  EXPECT_EQ(Calls(TableReplicaStatsProc), 2 * 5 * 2);
}

// Gateways per cluster: each gateway's hosts counted, every host with its
// gateway's port, the source the server names; the client's own cluster
// when none is named.
TEST_P(ReplicationTest, GatewaysAreLookedUpHostByHostWithTheirSource) {
  MakeTable(std::string(kDir) + "/g");
  IPPort two;
  two.add_hosts(0x7f000009);
  two.add_hosts(0x7f00000a);
  two.set_port(7222);
  IPPort one;
  one.add_hosts(0x7f00000b);
  one.set_port(7333);
  tables().SetGateways("far", {two, one}, GW_SOURCE_DNS);
  tables().SetGateways(cluster_->name(), {one}, GW_SOURCE_QARN);
  struct Case {
    const char* cluster;
    bool skipCache;
    std::vector<uint32_t> hosts;
    std::vector<uint64_t> ips;
    uint32_t source;
    std::string sentName;
  } cases[] = {
      {"far",
       true,
       {2, 1},
       {0x7f000009ull << 32 | 7222, 0x7f00000aull << 32 | 7222, 0x7f00000bull << 32 | 7333},
       GW_SOURCE_DNS,
       "far"},
      {nullptr, false, {1}, {0x7f00000bull << 32 | 7333}, GW_SOURCE_QARN, cluster_->name()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sentName);
    uint32_t* hosts = nullptr;
    uint64_t* ips = nullptr;
    uint32_t numHosts = 0, numIps = 0, source = 99;
    ASSERT_EQ(client_->GetGatewayIps(k.cluster, "/tables/g", k.skipCache, &hosts, &numHosts, &ips,
                                     &numIps, &source),
              0);
    EXPECT_EQ(std::vector<uint32_t>(hosts, hosts + numHosts), k.hosts);
    EXPECT_EQ(std::vector<uint64_t>(ips, ips + numIps), k.ips);
    EXPECT_EQ(source, k.source);
    delete[] hosts;
    delete[] ips;
    auto sent = Sent<GatewayLookupRequest>(GatewayLookupProc);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().clustername(), k.sentName);
    EXPECT_TRUE(sent.back().has_skipcache());
    EXPECT_EQ(sent.back().skipcache(), k.skipCache);
  }

  // A parent path of 4096 bytes or more is refused before any walk.
  const int sent = Calls(GatewayLookupProc);
  const int walks = Calls(PathWalkPlusProc, standin::kFileProgram);
  uint32_t* hosts = nullptr;
  uint64_t* ips = nullptr;
  uint32_t numHosts = 0, numIps = 0;
  const std::string longPath = "/" + std::string(4095, 'd') + "/t";
  EXPECT_EQ(client_->GetGatewayIps("far", longPath.c_str(), true, &hosts, &numHosts, &ips, &numIps,
                                   nullptr),
            ENAMETOOLONG);
  EXPECT_EQ(hosts, nullptr);
  EXPECT_EQ(numIps, 0u);
  EXPECT_EQ(Calls(GatewayLookupProc), sent);
  EXPECT_EQ(Calls(PathWalkPlusProc, standin::kFileProgram), walks);
}

INSTANTIATE_TEST_SUITE_P(Setups, ReplicationTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);
INSTANTIATE_TEST_SUITE_P(Setups, ReplicationActingForOthersTest,
                         ::testing::ValuesIn(kTableSetupsActingForOthers), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
