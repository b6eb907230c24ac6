#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/standin/location_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

using qarn::ContainerInfo;

TEST_F(LocationTest, RootVolumeContainerListsItsMasterFirstWithAddressesAndTopology) {
  state().SetTopology(1, "/rack1/n1");
  ContainerInfo info = Lookup(RootCid());
  EXPECT_EQ(info.containerid(), static_cast<int32_t>(RootCid()));
  ASSERT_EQ(info.servers_size(), 3);
  EXPECT_EQ(NodeOf(info.master()), 0);
  for (int i = 0; i < 3; i++) {
    const Server& s = info.servers(i);
    EXPECT_EQ(NodeOf(s), i);
    EXPECT_EQ(s.serverid(), LocationState::ServerId(i));
    EXPECT_EQ(s.hostname(), cluster_->node(i).address());
    EXPECT_EQ(s.ips(0).hostname(), cluster_->node(i).address());
  }
  EXPECT_EQ(info.servers(1).topology(), "/rack1/n1");
  EXPECT_EQ(info.servers(0).topology(), "/default-rack");
  EXPECT_FALSE(info.has_issnapshot() || info.has_ismirror() || info.has_rwcontainerid());
}

TEST_F(LocationTest, LookupLeavesOutUnknownContainersAndRefusesEmptyOrNoneKnown) {
  qarn::ContainerLookupRequest in;
  in.add_containerid(99);
  in.add_containerid(static_cast<int32_t>(RootCid()));
  auto out = Call<qarn::ContainerLookupResponse>(qarn::ContainerLookupProc, in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status(), 0);
  ASSERT_EQ(out->containers_size(), 1);
  EXPECT_EQ(out->containers(0).containerid(), static_cast<int32_t>(RootCid()));

  in.clear_containerid();
  in.add_containerid(99);
  EXPECT_EQ(Call<qarn::ContainerLookupResponse>(qarn::ContainerLookupProc, in)->status(), ENOENT);
  in.clear_containerid();
  EXPECT_EQ(Call<qarn::ContainerLookupResponse>(qarn::ContainerLookupProc, in)->status(), EINVAL);
}

TEST_F(LocationTest, MovedMasterAndDeadServersShowInLookups) {
  uint32_t cid = RootCid();
  ASSERT_TRUE(state().MoveMaster(cid, 2));
  ContainerInfo info = Lookup(cid);
  EXPECT_EQ(NodeOf(info.master()), 2);
  EXPECT_EQ(NodeOf(info.servers(0)), 2);

  state().MarkServer(1, ServerMark::kDead);
  info = Lookup(cid);
  ASSERT_EQ(info.servers_size(), 2);
  EXPECT_EQ(NodeOf(info.servers(1)), 0);

  ASSERT_TRUE(state().MoveMaster(cid, LocationState::kNoMaster));
  info = Lookup(cid);
  EXPECT_FALSE(info.has_master());
  EXPECT_EQ(info.servers_size(), 2);

  EXPECT_FALSE(state().MoveMaster(cid, 5));
  EXPECT_FALSE(state().MoveMaster(12345, 0));
}

TEST_F(LocationTest, AddedContainerTakesItsFirstReplicaAsMaster) {
  VolumeInfo v = NewVolume("grown");
  uint32_t cid = state().AddContainer(v.id, {2, 0});
  ASSERT_GT(cid, v.rootCid);
  ContainerInfo info = Lookup(cid);
  EXPECT_EQ(NodeOf(info.master()), 2);
  ASSERT_EQ(info.servers_size(), 2);
  EXPECT_EQ(NodeOf(info.servers(1)), 0);
  EXPECT_EQ(state().Volume("grown")->cids.back(), cid);
  EXPECT_EQ(state().AddContainer(v.id, {0, 0}), 0u) << "a node twice";
  EXPECT_EQ(state().AddContainer(v.id, {3}), 0u) << "no such node";
  EXPECT_EQ(state().AddContainer(999), 0u) << "no such volume";
}

TEST_F(LocationTest, SnapshotAndMirrorContainersSaySo) {
  auto data = NewVolume("data", 1);
  ASSERT_EQ(data.cids.size(), 2u);
  uint32_t snap = state().CreateSnapshot(data.id);
  auto snapCids = state().SnapshotContainers(snap);
  ASSERT_EQ(snapCids.size(), 2u);
  EXPECT_GT(snapCids[0], 256000048u);
  ContainerInfo info = Lookup(snapCids[1]);
  EXPECT_TRUE(info.issnapshot());
  EXPECT_EQ(info.rwcontainerid(), static_cast<int32_t>(data.cids[1]));

  VolumeSetup mirror;
  mirror.name = "data.mirror";
  mirror.mirrorOf = "data";
  auto m = state().CreateVolume(mirror);
  ASSERT_TRUE(m);
  info = Lookup(m->rootCid);
  EXPECT_TRUE(info.ismirror());
  EXPECT_EQ(info.srcclustername(), "standin");

  mirror.name = "bad.mirror";
  mirror.mirrorOf = "nothing";
  EXPECT_FALSE(state().CreateVolume(mirror));
  mirror.name = "data";
  mirror.mirrorOf.clear();
  EXPECT_FALSE(state().CreateVolume(mirror)) << "a taken name";
}

TEST_F(LocationTest, RootLookupFindsVolumesAndTheirMirrors) {
  VolumeSetup local;
  local.name = "v.mirror";
  local.mirrorOf = "tyrn.cluster.root";
  uint32_t localMirror = state().CreateVolume(local)->rootCid;
  VolumeSetup remote;
  remote.name = "v.remote";
  remote.mirrorOf = "logs";
  remote.mirrorCluster = "other";
  uint32_t remoteMirror = state().CreateVolume(remote)->rootCid;

  struct Case {
    std::string volume;
    bool mirror;
    std::string src;
    int32_t status;
    uint32_t cid;
  };
  const std::vector<Case> cases = {
      {"tyrn.cluster.root", false, "", 0, RootCid()},
      {"tyrn.cluster.root", true, "", 0, localMirror},
      {"tyrn.cluster.root", true, "standin", 0, localMirror},
      {"logs", true, "other", 0, remoteMirror},
      {"logs", false, "", ENOENT, 0},
      {"logs", true, "", ENOENT, 0},
      {"nothing", false, "", ENOENT, 0},
      {"", false, "", EINVAL, 0},
  };
  for (const Case& c : cases) {
    qarn::ContainerRootLookupRequest in;
    if (!c.volume.empty()) in.set_volumename(c.volume);
    if (c.mirror) in.set_mirror(true);
    if (!c.src.empty()) in.set_srcclustername(c.src);
    auto out = Call<qarn::ContainerRootLookupResponse>(qarn::ContainerRootLookupProc, in);
    ASSERT_TRUE(out) << c.volume;
    EXPECT_EQ(out->status(), c.status) << c.volume << " " << c.mirror << " " << c.src;
    if (c.status == 0) {
      EXPECT_EQ(out->rootcontainerid(), static_cast<int32_t>(c.cid));
    }
  }
}

class FailureReportTest : public LocationTest {
 protected:
  // A report that the node (at `port`, else its own) failed for the root
  // container.
  qarn::ContainerOnFileServerFailResponse Report(int node, uint16_t port = 0) {
    qarn::ContainerOnFileServerFailRequest in;
    in.set_containerid(static_cast<int32_t>(RootCid()));
    in.mutable_failedserver()->set_host(static_cast<int32_t>(cluster_->node(node).addressNumber()));
    in.mutable_failedserver()->set_port(port ? port : cluster_->node(node).port());
    auto out =
        Call<qarn::ContainerOnFileServerFailResponse>(qarn::ContainerOnFileServerFailProc, in);
    EXPECT_TRUE(out);
    return out ? *out : qarn::ContainerOnFileServerFailResponse();
  }
};

TEST_F(FailureReportTest, LiveServerIsAliveAndAFailedMasterHandsOver) {
  EXPECT_EQ(Report(0).status(), EAGAIN);
  EXPECT_EQ(state().Container(RootCid())->master, 0);

  uint16_t oldPort = cluster_->node(0).port();
  cluster_->StopNode(0);
  auto out = Report(0, oldPort);
  ASSERT_EQ(out.status(), 0);
  EXPECT_EQ(NodeOf(out.container().master()), 1);
  EXPECT_EQ(state().Container(RootCid())->master, 1);
  qarn::ContainerInfo info = Lookup(RootCid());
  ASSERT_EQ(info.servers_size(), 3);
  EXPECT_EQ(info.servers(1).ips(0).port(), oldPort) << "a stopped node stays where it listened";

  // A server marked alive is alive although its node is down; one marked
  // dead is never made master.
  state().MarkServer(0, ServerMark::kAlive);
  EXPECT_EQ(Report(0, oldPort).status(), EAGAIN);
  state().MarkServer(2, ServerMark::kDead);
  cluster_->StopNode(1);
  EXPECT_EQ(Report(1, oldPort).status(), 0) << "an address no node listens on is dead";
  EXPECT_EQ(state().Container(RootCid())->master, 0);
  state().MarkServer(0, ServerMark::kDead);
  EXPECT_EQ(Report(0, oldPort).status(), ESRCH);
  EXPECT_EQ(state().Container(RootCid())->master, LocationState::kNoMaster);
}

TEST_F(FailureReportTest, ReportWithoutServerOrOfUnknownContainerIsRefused) {
  qarn::ContainerOnFileServerFailRequest in;
  in.set_containerid(static_cast<int32_t>(RootCid()));
  auto call = [&] {
    return Call<qarn::ContainerOnFileServerFailResponse>(qarn::ContainerOnFileServerFailProc, in)
        ->status();
  };
  EXPECT_EQ(call(), EINVAL);
  in.mutable_failedserver()->set_host(1);
  in.mutable_failedserver()->set_port(1);
  in.set_containerid(7);
  EXPECT_EQ(call(), ENOENT);
}

TEST_F(LocationTest, VolumeOfAContainerGivesSizesAndPropertiesGiveTheMount) {
  VolumeSetup setup;
  setup.name = "sized";
  setup.capacityMB = 500;
  setup.usedMB = 20;
  auto v = state().CreateVolume(setup);
  setup.name = "mounted";
  setup.mountPath = "/m";
  setup.mountDirFid = FidMsg();
  setup.mountDirFid->set_cid(RootCid());
  setup.mountDirFid->set_cinum(40);
  setup.mountDirFid->set_uniq(3);
  auto m = state().CreateVolume(setup);

  qarn::VolumeLookupRequest vl;
  vl.set_containerid(static_cast<int32_t>(v->rootCid));
  auto sizes = Call<qarn::VolumeLookupResponse>(qarn::VolumeLookupProc, vl);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->status(), 0);
  EXPECT_EQ(sizes->capacitysizemb(), 500u);
  EXPECT_EQ(sizes->usedsizemb(), 20u);
  vl.set_containerid(5);
  EXPECT_EQ(Call<qarn::VolumeLookupResponse>(qarn::VolumeLookupProc, vl)->status(), ENOENT);
  EXPECT_EQ(Call<qarn::VolumeLookupResponse>(qarn::VolumeLookupProc, qarn::VolumeLookupRequest())
                ->status(),
            EINVAL);

  auto props = [&](uint32_t id) {
    qarn::VolumePropertiesLookupRequest in;
    in.set_volumeid(static_cast<int32_t>(id));
    return *Call<qarn::VolumePropertiesLookupResponse>(qarn::VolumePropertiesLookupProc, in);
  };
  auto p = props(m->id);
  EXPECT_EQ(p.status(), 0);
  EXPECT_EQ(p.properties().volumename(), "mounted");
  EXPECT_TRUE(p.properties().mounted());
  EXPECT_EQ(p.properties().mountdirfid().cinum(), 40u);
  p = props(v->id);
  EXPECT_FALSE(p.properties().mounted());
  EXPECT_FALSE(p.properties().has_mountdirfid());
  p = props(state().Volume("tyrn.cluster.root")->id);
  EXPECT_EQ(p.properties().mountdirfid().cid(), RootCid());
  EXPECT_EQ(props(999).status(), ENOENT);
}

TEST_F(LocationTest, ContainersMapPagesInAscendingOrderByIdOrNameContainer) {
  auto v = std::make_optional(NewVolume("paged", 4));
  qarn::VolumeContainersMapRequest in;
  in.set_volumeid(static_cast<int32_t>(v->id));
  in.set_numcontainers(2);
  std::vector<uint32_t> seen;
  for (int page = 0; page < 3; page++) {
    auto out = Call<qarn::VolumeContainersMapResponse>(qarn::VolumeContainersMapProc, in);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->status(), 0);
    for (auto& c : out->containers()) seen.push_back(static_cast<uint32_t>(c.containerid()));
    EXPECT_EQ(out->hasmorecontainers(), page < 2);
    if (out->containers_size() > 0) {
      EXPECT_GT(out->containers(0).servers_size(), 0);
      in.set_startcontainerid(out->containers(out->containers_size() - 1).containerid() + 1);
    }
  }
  EXPECT_EQ(seen, v->cids);

  qarn::VolumeContainersMapRequest byName;
  byName.set_namecontainerid(static_cast<int32_t>(v->rootCid));
  auto out = Call<qarn::VolumeContainersMapResponse>(qarn::VolumeContainersMapProc, byName);
  EXPECT_EQ(out->containers_size(), 5);
  EXPECT_FALSE(out->hasmorecontainers());
  // A test sets the page of requests that name none.
  state().SetContainersPageSize(3);
  out = Call<qarn::VolumeContainersMapResponse>(qarn::VolumeContainersMapProc, byName);
  EXPECT_EQ(out->containers_size(), 3);
  EXPECT_TRUE(out->hasmorecontainers());

  struct Bad {
    int32_t volumeId, nameCid, num, status;
  };
  for (const Bad& b : std::vector<Bad>{
           {-1, -1, -1, EINVAL},
           {static_cast<int32_t>(v->id), -1, 0, EINVAL},
           {999, -1, -1, ENOENT},
           {-1, static_cast<int32_t>(v->cids[1]), -1, ENOENT},
           {static_cast<int32_t>(v->id), static_cast<int32_t>(RootCid()), -1, EINVAL}}) {
    qarn::VolumeContainersMapRequest r;
    if (b.volumeId >= 0) r.set_volumeid(b.volumeId);
    if (b.nameCid >= 0) r.set_namecontainerid(b.nameCid);
    if (b.num >= 0) r.set_numcontainers(b.num);
    EXPECT_EQ(Call<qarn::VolumeContainersMapResponse>(qarn::VolumeContainersMapProc, r)->status(),
              b.status)
        << b.volumeId << " " << b.nameCid << " " << b.num;
  }
}

TEST_F(LocationTest, SnapshotRemovalTakesItsContainersOnce) {
  uint32_t snap = state().CreateSnapshot(state().Volume("tyrn.cluster.root")->id);
  uint32_t snapCid = state().SnapshotContainers(snap)[0];
  qarn::SnapshotRemoveRequest in;
  in.set_snapshotid(static_cast<int32_t>(snap));
  EXPECT_EQ(Call<qarn::SnapshotRemoveResponse>(qarn::SnapshotRemoveProc, in)->status(), 0);
  EXPECT_FALSE(state().HasSnapshot(snap));
  EXPECT_FALSE(state().Container(snapCid));
  EXPECT_EQ(Call<qarn::SnapshotRemoveResponse>(qarn::SnapshotRemoveProc, in)->status(), ENOENT);
  EXPECT_EQ(
      Call<qarn::SnapshotRemoveResponse>(qarn::SnapshotRemoveProc, qarn::SnapshotRemoveRequest())
          ->status(),
      EINVAL);
}

TEST_F(LocationTest, ClusterInfoGivesTheConnectStringOnlyBeyondDiskUsage) {
  state().SetClusterSizes({.capacityMB = 2000, .usedMB = 300});
  state().SetZkConnectString("127.0.0.2:5181");
  qarn::ClusterInfoRequest in;
  in.set_diskusageonly(true);
  auto out = Call<qarn::ClusterInfoResponse>(qarn::ClusterInfoProc, in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status(), 0);
  EXPECT_EQ(out->clustercapacitysizemb(), 2000u);
  EXPECT_EQ(out->clusteroccupiedsizemb(), 300u);
  EXPECT_FALSE(out->has_zkconnectstring());
  in.set_diskusageonly(false);
  EXPECT_EQ(Call<qarn::ClusterInfoResponse>(qarn::ClusterInfoProc, in)->zkconnectstring(),
            "127.0.0.2:5181");
}

TEST_F(LocationTest, ResolveUserGivesGroupsInOrderUnlessTurnedOff) {
  state().AddUser("erin", 1500, {1500, 20, 7});
  qarn::ResolveUserRequest in;
  in.set_username("erin");
  auto out = Call<qarn::ResolveUserResponse>(qarn::ResolveUserProc, in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status(), 0);
  EXPECT_EQ(out->creds().uid(), 1500u);
  EXPECT_EQ(std::vector<uint32_t>(out->creds().gids().begin(), out->creds().gids().end()),
            (std::vector<uint32_t>{1500, 20, 7}));
  in.set_username("nobody-here");
  EXPECT_EQ(Call<qarn::ResolveUserResponse>(qarn::ResolveUserProc, in)->status(), ENOENT);
  state().AllowUserResolution(false);
  in.set_username("erin");
  EXPECT_EQ(Call<qarn::ResolveUserResponse>(qarn::ResolveUserProc, in)->status(), EOPNOTSUPP);
}

TEST_F(LocationTest, TaskStatusReportsAreKeptWhenWellFormed) {
  uint32_t vol = state().Volume("tyrn.cluster.root")->id;
  qarn::UpdateTaskStatusRequest compaction;
  compaction.set_op(qarn::COMPACTION);
  compaction.mutable_ctask()->set_volid(vol);
  compaction.mutable_ctask()->set_state(4);
  qarn::UpdateTaskStatusRequest recall;
  recall.set_op(qarn::RECALL);
  recall.mutable_otask()->set_volid(vol);
  recall.mutable_otask()->set_op(qarn::RECALL);
  qarn::UpdateTaskStatusRequest mixed = recall;
  *mixed.mutable_ctask() = compaction.ctask();
  qarn::UpdateTaskStatusRequest wrongOp = recall;
  wrongOp.mutable_otask()->set_op(qarn::OFFLOAD);
  qarn::UpdateTaskStatusRequest unknownVolume = compaction;
  unknownVolume.mutable_ctask()->set_volid(999);

  struct Case {
    const qarn::UpdateTaskStatusRequest* in;
    int32_t status;
  };
  const std::vector<Case> cases = {{&compaction, 0},
                                   {&recall, 0},
                                   {&mixed, EINVAL},
                                   {&wrongOp, EINVAL},
                                   {&unknownVolume, ENOENT}};
  for (size_t i = 0; i < cases.size(); i++) {
    EXPECT_EQ(
        Call<qarn::UpdateTaskStatusResponse>(qarn::UpdateTaskStatusProc, *cases[i].in)->status(),
        cases[i].status)
        << "case " << i;
  }
  auto reports = state().TaskReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].ctask().state(), 4);
  EXPECT_EQ(reports[1].op(), qarn::RECALL);
}

TEST_F(LocationTest, UnparsableRequestIsEinvalAndUnknownProcedureIsRejected) {
  auto out = CallBytes<qarn::ContainerLookupResponse>(qarn::ContainerLookupProc, "\xff\xff\xff");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status(), EINVAL);

  RawClient c(cluster_->locationServer(0));
  c.SendPlain(kLocationProgram, 3, "");
  auto reply = c.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->program(), 1u);
  EXPECT_EQ(reply->procedure(), static_cast<uint32_t>(Responder::kRejectReason));
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
