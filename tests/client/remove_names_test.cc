// Removing names, making symbolic and volume links, and unmounting volumes
// against the stand-in.
#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/proto/qarn.pb.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/location_server.h"
#include "tests/client/clock_stepper.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {
namespace {

using NamesTest = NamespaceTest;

TEST_F(NamesTest, UnlinkRemovesAnyNameButADirectory) {
  NewContainer("data", {0});
  FidMsg d = Dir("/d");
  Dir("/d/target");
  File("/d/target/kept");
  File("/d/file");
  Symlink("/d/link", "/d/target");
  VolLink("/d/vol", "data");
  File("/d/vol/inVolume");
  struct Case {
    const char* name;
    int err;
  } cases[] = {
      {"file", 0},        {"link", 0},         {"vol", 0},
      {"target", EISDIR}, {"missing", ENOENT}, {"file", ENOENT},  // already gone
      {nullptr, EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_->Unlink(&d, c.name), c.err) << (c.name ? c.name : "(null)");
  }
  EXPECT_EQ(files().Names(d), std::vector<std::string>{"target"});
  EXPECT_TRUE(files().Resolve("/d/target/kept"));
  FidMsg volRoot;
  ASSERT_EQ(client_->GetVolumeRootFidAndAttr("data", VolLinkAttrTypeDefault, &volRoot, nullptr, &d),
            0);
  EXPECT_EQ(files().Names(volRoot), std::vector<std::string>{"inVolume"});
}

TEST_F(NamesTest, AnUnlinkWhoseReplyIsLostEndsWithTheSecondTrysAnswer) {
  uint32_t cid = NewContainer("moved", {1, 2});
  FidMsg d = Dir("/d");
  VolLink("/d/m", "moved");
  File("/d/m/x");
  FidMsg mroot;
  ASSERT_EQ(client_->GetVolumeRootFidAndAttr("moved", VolLinkAttrTypeDefault, &mroot, nullptr, &d),
            0);
  ASSERT_EQ(mroot.cid(), cid);
  // The master removes the name but its reply is lost; the next try finds
  // the name gone, which is the answer.
  cluster_->node(1).faults().Add(standin::kFileProgram, UnlinkProc, 1, standin::Fault::Drop());
  client_->cidCache().hardMount_ = 0;
  {
    ScopedCallTimeout perTry(2);
    ClockStepper step({LostReplyOutstanding(cluster_.get())});
    EXPECT_EQ(client_->Unlink(&mroot, "x"), ENOENT);
  }
  EXPECT_TRUE(files().Names(mroot).empty());
  EXPECT_EQ(cluster_->node(0).log().CountOf(standin::kFileProgram, UnlinkProc), 0);
  EXPECT_EQ(cluster_->node(1).log().CountOf(standin::kFileProgram, UnlinkProc) +
                cluster_->node(2).log().CountOf(standin::kFileProgram, UnlinkProc),
            2);
}

TEST_F(NamesTest, ASymbolicLinkBelongsToTheActingUserAndRefreshesItsParent) {
  FidMsg d = Must(files().MakeDir("/d", 0777));
  FenClntFileAttr before;
  ASSERT_EQ(client_->GetAttr(&d, &before, nullptr), 0);
  TestClock().AdvanceSeconds(1);

  FidMsg link;
  FenClntFileAttr attrs;
  {
    ScopedActingUser as(ActingUser{4321, {4321}, kNoEgid});
    ASSERT_EQ(client_->createSymlink(&d, "/elsewhere", "l", &link, &attrs), 0);
  }
  EXPECT_TRUE(SameFid(link, files().Resolve("/d/l").value()));
  EXPECT_EQ(attrs.fileType, FTSymlink);
  EXPECT_EQ(attrs.mode & 0777, 0777);
  EXPECT_EQ(attrs.uid, 4321);
  EXPECT_TRUE(SameFid(attrs.fid, link));
  char target[64] = {};
  ASSERT_EQ(client_->Readlink(&link, target, sizeof target), 0);
  EXPECT_STREQ(target, "/elsewhere");

  // Without anything asked back the parent's cached attributes still follow
  // the reply: they show the new modification time at once.
  TestClock().AdvanceSeconds(1);
  ASSERT_EQ(client_->createSymlink(&d, "x", "bare", nullptr, nullptr), 0);
  FenClntFileAttr cached;
  ASSERT_EQ(client_->GetAttrFromCache(d, &cached, nullptr), 0);
  const FileTimeMsg m = files().Attr(d)->mtime();
  EXPECT_EQ(cached.mtime, m.sec() * 1000ull + m.husec() / 10);
  EXPECT_GT(cached.mtime, before.mtime);

  FidMsg existing;
  EXPECT_EQ(client_->createSymlink(&d, "y", "l", &existing, nullptr), EEXIST);
  EXPECT_EQ(client_->createSymlink(&d, nullptr, "z", nullptr, nullptr), EINVAL);

  // A success that names no link cannot give its fid.
  AnswerAll<SymlinkRequest, SymlinkResponse>(
      SymlinkProc, [](const SymlinkRequest&, SymlinkResponse* out) { out->set_status(0); });
  EXPECT_EQ(client_->createSymlink(&d, "t", "unnamed", &existing, nullptr), EIO);
}

TEST_F(NamesTest, VolumeLinksAreMadeAsAskedAndRemoved) {
  NewContainer("data", {0});
  FidMsg d = Dir("/d");
  struct Case {
    const char* name;
    bool writable, hidden;
    VolLinkAttributeType type;
  } cases[] = {
      {"mirror", false, true, VolLinkAttrTypeMirror},
      {"writable", true, false, VolLinkAttrTypeWritable},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(client_->createVolLink("data", &d, c.name, c.writable, c.hidden), 0) << c.name;
    std::optional<AttrMsg> a = files().Attr(files().Resolve(std::string("/d/") + c.name).value());
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->type(), FTVolLink) << c.name;
    EXPECT_EQ(a->volname(), "data") << c.name;
    EXPECT_EQ(a->vollinkattr().type(), c.type) << c.name;
    EXPECT_EQ(a->vollinkattr().hidden(), c.hidden) << c.name;
  }
  EXPECT_EQ(client_->createVolLink("nosuchvolume", &d, "bad", true, false), ENOENT);
  EXPECT_EQ(client_->createVolLink("data", &d, "mirror", true, false), EEXIST);

  File("/d/file");
  EXPECT_EQ(client_->deleteVolLink(&d, "file"), EINVAL);
  EXPECT_EQ(client_->deleteVolLink(&d, "mirror"), 0);
  EXPECT_EQ(client_->deleteVolLink(&d, "mirror"), ENOENT);
  EXPECT_EQ(files().Names(d), (std::vector<std::string>{"writable", "file"}));
}

TEST_F(NamesTest, UnmountKeepsTheVolumeCacheOnFailureAndDropsItOnSuccess) {
  NewContainer("data", {0});
  FidMsg d = Dir("/d");
  VolLink("/d/v", "data");
  File("/d/v/x");
  auto volumeLookups = [&] {
    int n = 0;
    for (int i = 0; i < cluster_->locationServerCount(); i++) {
      n += cluster_->locationServer(i).log().CountOf(standin::kLocationProgram,
                                                     qarn::ContainerRootLookupProc);
    }
    return n;
  };
  FidMsg fid;
  ASSERT_EQ(Lookup("/d/v/x", true, &fid), 0);
  client_->DeletePathFromCache("/d/v/x");
  const int known = volumeLookups();

  EXPECT_EQ(client_->UnmountVolume(&d, "nothere", "data", nullptr), ENOENT);
  // A user who cannot be resolved sends nothing.
  EXPECT_EQ(client_->UnmountVolume(&d, "v", "data", "no-such-user-here"), EINVAL);
  EXPECT_EQ(files().Names(d), std::vector<std::string>{"v"});
  ASSERT_EQ(Lookup("/d/v/x", true, &fid), 0);
  client_->DeletePathFromCache("/d/v/x");
  EXPECT_EQ(volumeLookups(), known);

  ASSERT_EQ(client_->UnmountVolume(&d, "v", "data", nullptr), 0);
  EXPECT_TRUE(files().Names(d).empty());
  VolLink("/d/again", "data");
  ASSERT_EQ(Lookup("/d/again/x", true, &fid), 0);
  EXPECT_EQ(volumeLookups(), known + 1);
}

}  // namespace
}  // namespace tyrn::fs::testing
