// Volumes, snapshots, users and cluster figures asked of the location
// servers, and a cache seeded with one known file server.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fs/proto/common.pb.h"
#include "fs/proto/qarn.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "standin/cluster/faults.h"
#include "tests/cache/cid/cid_fixture.h"

namespace tyrn::fs::testing {
namespace {

TEST_F(CidCacheTest, VolumeRootsComeOnceAndFollowTheLinkType) {
  StartCluster({});
  auto cache = NewCache();
  standin::VolumeSetup setup;
  setup.name = "data";
  setup.mountPath = "/data";
  auto data = state().CreateVolume(setup);
  standin::VolumeSetup mirrorSpec;
  mirrorSpec.name = "data.mirror";
  mirrorSpec.mirrorOf = "data";
  auto mirror = state().CreateVolume(mirrorSpec);
  ASSERT_TRUE(data && mirror);

  uint32_t cid = 0;
  ASSERT_EQ(cache->GetCidForVolume("data", VolLinkAttrTypeWritable, &cid, nullptr, false, false),
            0);
  EXPECT_EQ(cid, data->rootCid);
  ASSERT_EQ(cache->GetCidForVolume("data", VolLinkAttrTypeMirror, &cid, nullptr, false, false), 0);
  EXPECT_EQ(cid, mirror->rootCid);
  int asked =
      cluster_->locationServer(0).log().CountOf(kQarnProgram, qarn::ContainerRootLookupProc);
  ASSERT_EQ(cache->GetCidForVolume("data", VolLinkAttrTypeDefault, &cid, nullptr, false, false), 0);
  EXPECT_EQ(cid, data->rootCid);
  EXPECT_EQ(cluster_->locationServer(0).log().CountOf(kQarnProgram, qarn::ContainerRootLookupProc),
            asked)
      << "a volume is looked up once";
  // The root container was never looked up itself, yet dropping it drops
  // the volume names that lead to it.
  cache->RemoveEntryForCid(data->rootCid);
  ASSERT_EQ(cache->GetCidForVolume("data", VolLinkAttrTypeWritable, &cid, nullptr, false, false),
            0);
  EXPECT_EQ(cluster_->locationServer(0).log().CountOf(kQarnProgram, qarn::ContainerRootLookupProc),
            asked + 1);
  EXPECT_EQ(cache->GetCidForVolume("data", 7, &cid, nullptr, false, false), ENOENT);
  EXPECT_EQ(cache->GetCidForVolume("none", VolLinkAttrTypeWritable, &cid, nullptr, false, false),
            ENOENT);

  FidMsg mountDir;
  bool isRoot = true;
  ASSERT_EQ(cache->GetVolumeMountPoint(data->id, &mountDir, &isRoot), 0);
  EXPECT_FALSE(isRoot);
  EXPECT_EQ(cache->GetVolumeMountPoint(mirror->id, &mountDir, &isRoot), -2) << "not mounted";

  qarn::VolumeContainersMapResponse page;
  ASSERT_EQ(cache->ListVolumeContainers(data->rootCid, 0, &page), 0);
  ASSERT_GE(page.containers_size(), 1);
  EXPECT_EQ(static_cast<uint32_t>(page.containers(0).containerid()), data->rootCid);
}

TEST_F(CidCacheTest, SnapshotsUsersAndSizesAreAskedOfTheMaster) {
  StartCluster({.locationServers = 2});
  cluster_->SetMasterLocationServer(1);
  auto cache = NewCache();
  auto v = state().Volume("tyrn.cluster.root");
  uint32_t snap = state().CreateSnapshot(v->id);
  CredentialsMsg creds;
  creds.set_uid(1000);
  EXPECT_EQ(cache->DeleteSnapshot(snap, creds), 0);
  EXPECT_FALSE(state().HasSnapshot(snap));
  EXPECT_EQ(cache->DeleteSnapshot(snap, creds), ENOENT);

  state().AddUser("alice", 2001, {30, 10});
  uint32_t uid = 0;
  uint32_t* gids = nullptr;
  int n = 0;
  ASSERT_EQ(cache->GetUserInfoFromQARN("alice", &uid, &gids, &n), 0);
  EXPECT_EQ(uid, 2001u);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(gids[0], 30u);
  delete[] gids;
  state().AllowUserResolution(false);
  EXPECT_EQ(cache->GetUserInfoFromQARN("alice", &uid, &gids, &n), EOPNOTSUPP);

  state().SetClusterSizes({.capacityMB = 100, .usedMB = 150});
  uint64_t capacity = 0;
  uint64_t used = 0;
  ASSERT_EQ(cache->getDiskStatus(&capacity, &used), 0);
  EXPECT_EQ(capacity, 100u << 20);
  EXPECT_EQ(used, capacity) << "use is capped at the capacity";
  EXPECT_EQ(cache->getZkConnectString(), nullptr);
  state().SetZkConnectString("zk1:5181");
  char* zk = cache->getZkConnectString();
  ASSERT_NE(zk, nullptr);
  EXPECT_STREQ(zk, "zk1:5181");
  free(zk);
}

TEST_F(CidCacheTest, AStatusThatIsNoErrorCodeFailsEachAskedRequestWithEio) {
  StartCluster({});
  auto cache = NewCache();
  auto v = state().Volume("tyrn.cluster.root");
  ASSERT_TRUE(v);
  state().AddUser("alice", 2001, {30});
  CredentialsMsg creds;
  creds.set_uid(1000);
  // -2 would pass for a volume that is not mounted.
  for (int32_t status : {-2, -77063, 77063}) {
    SCOPED_TRACE(status);
    for (uint32_t proc : {qarn::VolumePropertiesLookupProc, qarn::SnapshotRemoveProc,
                          qarn::ResolveUserProc, qarn::VolumeContainersMapProc}) {
      cluster_->locationServer(0).faults().Add(kQarnProgram, proc, 0,
                                               standin::Fault::Status(status));
    }
    FidMsg mountDir;
    bool isRoot = false;
    EXPECT_EQ(cache->GetVolumeMountPoint(v->id, &mountDir, &isRoot), EIO);
    EXPECT_EQ(cache->DeleteSnapshot(1, creds), EIO);
    uint32_t uid = 0;
    uint32_t* gids = nullptr;
    int n = 0;
    EXPECT_EQ(cache->GetUserInfoFromQARN("alice", &uid, &gids, &n), EIO);
    EXPECT_EQ(gids, nullptr);
    qarn::VolumeContainersMapResponse page;
    EXPECT_EQ(cache->ListVolumeContainers(v->rootCid, 0, &page), EIO);
    cluster_->locationServer(0).faults().Clear();
  }
}

TEST_F(CidCacheTest, DirectCacheKnowsOnlyItsFileServer) {
  StartCluster({});
  CidCache cache(nullptr);
  standin::Node& fs = cluster_->node(1);
  ASSERT_EQ(cache.Init(7, fs.addressNumber(), fs.port(), "fs1", &creds_), 0);
  int idx = 0;
  int err = 0;
  RpcBinding* b = cache.GetBinding(7, true, &idx, &err);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(NodeOf(b), 1);
  const char* master = nullptr;
  ASSERT_EQ(cache.GetHostsPortsForCid(7, nullptr, nullptr, &master, nullptr), 0);
  EXPECT_STREQ(master, "fs1");
  cache.RemoveServer(7, b, false, idx);
  cache.RemoveEntryForCid(7);
  EXPECT_EQ(cache.GetBinding(7, false, &idx, &err), b) << "its only entry stays";
  EXPECT_EQ(cache.GetBinding(8, false, &idx, &err), nullptr);
  EXPECT_EQ(err, ENOENT);
}

}  // namespace
}  // namespace tyrn::fs::testing
