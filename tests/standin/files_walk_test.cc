#include <cerrno>

#include "fs/proto/qarn.pb.h"
#include "standin/cluster/location_server.h"
#include "tests/standin/files_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

TEST_F(FilesTest, WalksStopAtLinksAndAtTheEdgeOfTheContainer) {
  FidMsg home = Home();
  ASSERT_TRUE(cluster_->locations().CreateVolume(VolumeSpec{"vol"}));
  ASSERT_TRUE(cluster_->MountVolume("vol", "/home/vol"));
  NewObject link;
  link.type = FTSymlink;
  link.target = "/elsewhere";
  ASSERT_TRUE(files().MakeAt("/home/ln", link));
  uint32_t elsewhere =
      cluster_->locations().AddContainer(cluster_->locations().VolumeOfCid(home.cid())->id);
  auto far = files().MakeDir("/home/far", 0755, Owner(kUser), elsewhere);
  ASSERT_TRUE(far);
  ASSERT_TRUE(files().MakeFile("/home/far/f"));

  auto done = Walk(root_, {"home", ".", "..", "home"});
  ASSERT_EQ(done.status(), 0);
  EXPECT_EQ(done.pstatus(), WalkDone);
  ASSERT_EQ(done.presult_size(), 4);
  EXPECT_TRUE(SameFid(done.presult(3).node(), home));
  EXPECT_EQ(done.presult(3).attr().type(), FTDirectory);
  auto dot = Walk(root_, {"."});
  EXPECT_EQ(dot.pstatus(), WalkDone);
  EXPECT_TRUE(SameFid(dot.presult(0).node(), root_));

  auto atLink = Walk(root_, {"home", "ln", "x"});
  EXPECT_EQ(atLink.pstatus(), WalkAbortedAtSymlink);
  EXPECT_EQ(atLink.presult_size(), 2);
  EXPECT_EQ(atLink.presult(1).attr().type(), FTSymlink);

  auto atVol = Walk(root_, {"home", "vol", "x"});
  EXPECT_EQ(atVol.pstatus(), WalkAbortedAtVolLink);
  ASSERT_EQ(atVol.presult_size(), 2);
  EXPECT_EQ(atVol.presult(1).attr().volname(), "vol");

  auto atEdge = Walk(root_, {"home", "far", "f"});
  EXPECT_EQ(atEdge.pstatus(), WalkAbortedAtContainer);
  ASSERT_EQ(atEdge.presult_size(), 2);
  EXPECT_TRUE(SameFid(atEdge.presult(1).node(), *far));
  // The walk goes on at the server of the next container.
  auto next = Walk(*far, {"f"}, kUser, cluster_->locations().Container(elsewhere)->master);
  EXPECT_EQ(next.pstatus(), WalkDone);
  EXPECT_EQ(next.presult(0).attr().type(), FTRegular);
  auto back = Walk(*far, {".."}, kUser, cluster_->locations().Container(elsewhere)->master);
  EXPECT_EQ(back.pstatus(), WalkAbortedAtContainer);
  EXPECT_TRUE(SameFid(back.presult(0).node(), home));

  // A directory moved to another container keeps its entries where they
  // were: the walk crosses to it and back.
  auto sub = files().MakeDir("/home/sub");
  ASSERT_TRUE(files().MakeFile("/home/sub/g"));
  auto moved = files().MoveToContainer(*sub, elsewhere);
  ASSERT_TRUE(moved);
  EXPECT_EQ(Walk(home, {"sub", "g"}).presult(0).node().cid(), elsewhere);
  auto inner = Walk(*moved, {"g"}, kUser, cluster_->locations().Container(elsewhere)->master);
  EXPECT_EQ(inner.pstatus(), WalkAbortedAtContainer);
  EXPECT_EQ(inner.presult(0).node().cid(), home.cid());
  EXPECT_FALSE(files().Attr(*sub));
  auto listing = Readdir(home, 0);
  for (auto& e : listing.ent()) {
    if (e.name() == "sub") {
      EXPECT_TRUE(SameFid(e.node(), *moved));
    }
  }
}

TEST_F(FilesTest, MountedVolumesHaveARootAndAPath) {
  Home();
  auto vol = cluster_->locations().CreateVolume(VolumeSpec{"vol"});
  ASSERT_TRUE(vol);
  ASSERT_TRUE(cluster_->MountVolume("vol", "/home/vol"));
  FidMsg volRoot = MakeFid(vol->rootCid, LocationState::kRootInode, LocationState::kRootUniq);
  ASSERT_TRUE(files().MakeDir("/home/vol/sub"));
  auto walked = Walk(volRoot, {"sub"}, 0);
  ASSERT_EQ(walked.pstatus(), WalkDone);

  GetPathForFidRequest path;
  *path.mutable_node() = walked.presult(0).node();
  *path.mutable_creds() = Creds(kUser);
  auto p = Call<GetPathForFidResponse>(GetPathForFidProc, path);
  EXPECT_EQ(p.pathname(), "/sub");
  EXPECT_EQ(p.volid(), vol->id);
  *path.mutable_node() = *files().Resolve("/home/vol");
  EXPECT_EQ(Call<GetPathForFidResponse>(GetPathForFidProc, path).pathname(), "/home/vol");
  *path.mutable_node() = root_;
  EXPECT_EQ(Call<GetPathForFidResponse>(GetPathForFidProc, path).pathname(), "/");

  GetRootRequest getRoot;
  getRoot.set_cid(vol->rootCid);
  *getRoot.mutable_creds() = Creds(kUser);
  auto r = Call<GetRootResponse>(GetRootProc, getRoot);
  EXPECT_EQ(r.status(), 0);
  EXPECT_TRUE(SameFid(r.fid(), volRoot));

  // Mounting through the file server tells the location servers.
  auto v2 = cluster_->locations().CreateVolume(VolumeSpec{"v2"});
  ASSERT_TRUE(v2);
  VolMountRequest mount;
  *mount.mutable_parent() = *files().Resolve("/home");
  mount.set_name("v2");
  mount.set_volname("v2");
  mount.set_pathname("/home/v2");
  mount.set_needrespattrs(true);
  mount.mutable_sattr()->set_mode(0755);
  *mount.mutable_creds() = Creds(kUser);
  auto mounted = Call<VolMountResponse>(VolMountProc, mount);
  ASSERT_EQ(mounted.status(), 0);
  auto properties = [&] {
    qarn::VolumePropertiesLookupRequest in;
    in.set_volumeid(static_cast<int32_t>(v2->id));
    std::string bytes;
    SerializeMessage(in, &bytes);
    return CallOnce<qarn::VolumePropertiesLookupResponse>(cluster_->locationServer(0), ++connId_,
                                                          kLocationProgram,
                                                          qarn::VolumePropertiesLookupProc, bytes)
        ->properties();
  };
  EXPECT_TRUE(properties().mounted());
  EXPECT_TRUE(SameFid(properties().mountdirfid(), mounted.child()));
  VolUnmountRequest unmount;
  *unmount.mutable_parent() = mount.parent();
  unmount.set_name("v2");
  *unmount.mutable_creds() = Creds(kUser);
  ASSERT_EQ(Call<VolUnmountResponse>(VolUnmountProc, unmount).status(), 0);
  EXPECT_FALSE(properties().mounted());

  VolLinkAddRequest add;
  *add.mutable_parent() = root_;
  add.set_name("nolink");
  add.set_volname("no.such.volume");
  *add.mutable_creds() = Creds(0);
  EXPECT_EQ(Call<VolLinkAddResponse>(VolLinkAddProc, add).status(), ENOENT);
}

TEST_F(FilesTest, HiddenVolumeLinksAreListedOnlyWhenAsked) {
  FidMsg home = Home();
  ASSERT_TRUE(cluster_->locations().CreateVolume(VolumeSpec{"vol"}));
  VolLinkAddRequest add;
  *add.mutable_parent() = home;
  add.set_volname("vol");
  add.mutable_sattr()->set_mode(0666);
  *add.mutable_creds() = Creds(kUser);
  for (bool hidden : {false, true}) {
    add.set_name(hidden ? "hidden" : "shown");
    add.mutable_sattr()->mutable_vollinkattr()->set_type(VolLinkAttrTypeWritable);
    add.mutable_sattr()->mutable_vollinkattr()->set_hidden(hidden);
    ASSERT_EQ(Call<VolLinkAddResponse>(VolLinkAddProc, add).status(), 0);
  }
  auto names = [&](bool showHidden) {
    ReaddirRequest in;
    *in.mutable_parent() = home;
    in.set_needrespattrschild(true);
    if (showHidden) in.set_showhidden(true);
    *in.mutable_creds() = Creds(kUser);
    std::vector<std::string> out;
    auto listing = Call<ReaddirResponse>(ReaddirProc, in);
    for (auto& e : listing.ent()) {
      out.push_back(e.name());
      if (e.name() == "shown") {
        EXPECT_EQ(e.attr().type(), FTVolLink);
        EXPECT_EQ(e.attr().volname(), "vol");
        EXPECT_EQ(e.attr().vollinkattr().type(), VolLinkAttrTypeWritable);
      }
    }
    return out;
  };
  EXPECT_EQ(names(false), (std::vector<std::string>{".", "..", "shown"}));
  EXPECT_EQ(names(true), (std::vector<std::string>{".", "..", "shown", "hidden"}));

  VolLinkRemoveRequest rm;
  *rm.mutable_parent() = home;
  rm.set_name("shown");
  *rm.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Call<VolLinkRemoveResponse>(VolLinkRemoveProc, rm).status(), 0);
  EXPECT_EQ(Call<VolLinkRemoveResponse>(VolLinkRemoveProc, rm).status(), ENOENT);
}

TEST_F(FilesTest, OnlyTheMasterAnswersUpdatesAndOnlyReplicasAnswerReads) {
  VolumeSpec spec{"two"};
  spec.replicas = {1, 2};
  auto vol = cluster_->locations().CreateVolume(spec);
  ASSERT_TRUE(vol);
  FidMsg volRoot = MakeFid(vol->rootCid, LocationState::kRootInode, LocationState::kRootUniq);
  MkdirRequest mkdir;
  *mkdir.mutable_parent() = volRoot;
  mkdir.set_name("d");
  *mkdir.mutable_creds() = Creds(0);
  EXPECT_EQ(Call<MkdirResponse>(MkdirProc, mkdir, 0).status(), kNotOnNodeStatus);
  EXPECT_EQ(Call<MkdirResponse>(MkdirProc, mkdir, 2).status(), kNotOnNodeStatus);
  EXPECT_EQ(Walk(volRoot, {"."}, kUser, 0).status(), kNotOnNodeStatus);
  EXPECT_EQ(Walk(volRoot, {"."}, kUser, 2).status(), 0);
  ASSERT_TRUE(cluster_->locations().MoveMaster(vol->rootCid, LocationState::kNoMaster));
  EXPECT_EQ(Call<MkdirResponse>(MkdirProc, mkdir, 1).status(), kNoMasterStatus);
  ASSERT_TRUE(cluster_->locations().MoveMaster(vol->rootCid, 2));
  EXPECT_EQ(Call<MkdirResponse>(MkdirProc, mkdir, 2).status(), 0);
  // Faults of the node's script come before the namespace.
  cluster_->node(2).faults().Add(kFileProgram, MkdirProc, 0, Fault::Status(EAGAIN));
  mkdir.set_name("e");
  EXPECT_EQ(Call<MkdirResponse>(MkdirProc, mkdir, 2).status(), EAGAIN);
  EXPECT_EQ(files().Names(volRoot), std::vector<std::string>{"d"});
}

class SecureFilesTest : public FilesTest {
 protected:
  void SetUp() override {
    ClusterOptions o;
    o.secure = true;
    StartCluster(o);
  }
};

TEST_F(SecureFilesTest, TheTicketDecidesWhoTheCallerIs) {
  ASSERT_TRUE(files().MakeDir("/pub", 0777));
  FidMsg pub = *files().Resolve("/pub");
  TicketAndKey user = cluster_->IssueUserTicket(kUser, "user", {kGroup});
  MkdirRequest in;
  *in.mutable_parent() = pub;
  in.set_name("mine");
  in.set_needrespattrs(true);
  *in.mutable_creds() = Creds(kOther);
  EXPECT_EQ(Call<MkdirResponse>(MkdirProc, in, 0, &user).status(), EPERM);
  // Claiming to be root does not make the ticket's user root.
  *in.mutable_creds() = Creds(kUser);
  in.mutable_creds()->set_isroot(true);
  auto made = Call<MkdirResponse>(MkdirProc, in, 0, &user);
  ASSERT_EQ(made.status(), 0);
  EXPECT_EQ(made.postchildattr().uid(), kUser);
  in.set_name("rootonly");
  *in.mutable_parent() = root_;
  EXPECT_EQ(Call<MkdirResponse>(MkdirProc, in, 0, &user).status(), EACCES);
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
