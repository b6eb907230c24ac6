// The namespace operations on a plain and on a secure cluster: walks across
// symbolic links, volume links and containers' edges, listings, attributes
// and extended attributes of what they reach, and every call that makes,
// opens, moves, links, hides or removes a name.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/proto/fileserver.pb.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {
namespace {

class NamespaceModesTest : public NamespaceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    secure_ = GetParam();
    NamespaceTest::SetUp();
  }

  InodeRef Held(Inode* ino) { return InodeRef::Adopt(&client_->itab(), ino); }
  FidMsg At(const std::string& path) {
    std::optional<FidMsg> f = files().Resolve(path);
    EXPECT_TRUE(f) << path;
    return f.value_or(FidMsg());
  }
  bool Gone(const std::string& path) { return !files().Resolve(path).has_value(); }
  // The client's own view of `path`, walked afresh.
  FidMsg Walked(const std::string& path, bool resolveLast = true) {
    client_->DeletePathFromCache(path.c_str());
    FidMsg fid;
    EXPECT_EQ(Lookup(path, resolveLast, &fid), 0) << path;
    return fid;
  }
  bool Has(const FidMsg& dir, const std::string& name) {
    for (const std::string& n : files().Names(dir)) {
      if (n == name) return true;
    }
    return false;
  }
};

INSTANTIATE_TEST_SUITE_P(PlainAndSecure, NamespaceModesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Secure" : "Plain";
                         });

TEST_P(NamespaceModesTest, WalksCrossLinksVolumesAndContainers) {
  uint32_t vol = NewContainer("data", {1});
  uint32_t other = NewContainer("edge", {2});
  Dir("/p");
  Symlink("/p/up", "/p");
  VolLink("/p/v", "data");
  FidMsg inVolume = File("/p/v/f");
  Must(files().MakeDir("/p/v/c", 0755, {}, other));
  FidMsg pastEdge = File("/p/v/c/g");
  struct Case {
    const char* path;
    FidMsg want;
    uint32_t cid;
  } cases[] = {
      {"/p/up/v/f", inVolume, vol},
      {"/p/v/c/g", pastEdge, other},
      {"/p/up/up/v/c/g", pastEdge, other},
  };
  for (const Case& c : cases) {
    FidMsg fid;
    FenClntFileAttr attrs;
    ASSERT_EQ(Lookup(c.path, true, &fid, &attrs), 0) << c.path;
    EXPECT_TRUE(SameFid(fid, c.want)) << c.path;
    EXPECT_EQ(fid.cid(), c.cid) << c.path;
    EXPECT_EQ(attrs.fileType, FTRegular) << c.path;
  }
}

TEST_P(NamespaceModesTest, ListingsAndAttributesOfWhatTheWalkReaches) {
  NewContainer("data", {1});
  FidMsg dir = Dir("/d");
  File("/d/a");
  ASSERT_TRUE(cluster_->MountVolume("data", "/d/v"));
  FidMsg f = File("/d/v/f");

  std::vector<FenClntFileAttr*> records;
  ASSERT_EQ(client_->Readdir(&dir, "/d", &records, true, false, false, true), 0);
  std::vector<std::string> names;
  for (FenClntFileAttr* r : records) {
    names.emplace_back(r->name);
    delete r;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "v"}));

  FidMsg fid;
  ASSERT_EQ(Lookup("/d/v/f", true, &fid), 0);
  ASSERT_TRUE(SameFid(fid, f));
  FenClntFileAttr change;
  change.mask = ModeBit;
  change.mode = 0600;
  FenClntFileAttr after;
  ASSERT_EQ(client_->SetAttr(fid, &change, false, &after, false), 0);
  EXPECT_EQ(after.mode & 0777, 0600u);
  EXPECT_EQ(files().Attr(f)->mode() & 0777, 0600u);
  FenClntFileAttr now;
  ASSERT_EQ(client_->GetAttr(&fid, &now, nullptr), 0);
  EXPECT_EQ(now.mode & 0777, 0600u);

  const std::string name = "user.tag";
  ASSERT_EQ(client_->SetXAttr(fid, name.c_str(), static_cast<int>(name.size()), "v1", 2, nullptr),
            0);
  GetXAttrResponse got;
  ASSERT_EQ(client_->GetXAttr(fid, name.c_str(), static_cast<int>(name.size()), &got), 0);
  EXPECT_EQ(got.value(), "v1");

  char* path = client_->GetMountPath(&fid, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/d/v/f");
  free(path);
}

TEST_P(NamespaceModesTest, NamesAreMadeAndOpenedAcrossLinksVolumesAndContainers) {
  const uint32_t vol = NewContainer("data", {1});
  const uint32_t other = NewContainer("edge", {2});
  FidMsg w = Must(files().MakeDir("/w", 0777));
  ASSERT_EQ(client_->createVolLink("data", &w, "v", true, false), 0);
  EXPECT_EQ(files().Attr(At("/w/v"))->type(), FTVolLink);
  FidMsg volRoot;
  ASSERT_EQ(client_->GetVolumeRootFidAndAttr("data", VolLinkAttrTypeDefault, &volRoot, nullptr, &w),
            0);
  ASSERT_EQ(volRoot.cid(), vol);
  FidMsg edge = Must(files().MakeDir("/w/v/c", 0777, {}, other));
  FidMsg target;
  ASSERT_EQ(client_->createSymlink(&w, "/w/v/c", "l", &target, nullptr), 0);
  std::string linkTarget;
  ASSERT_EQ(files().Readlink(At("/w/l"), &linkTarget, nullptr), 0);
  EXPECT_EQ(linkTarget, "/w/v/c");

  // Directories, one by one and as whole paths, each past a link, a volume
  // link and a container's edge.
  FidMsg m;
  ASSERT_EQ(client_->Mkdir(&edge, "m", 0, 0750, &m, true, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(SameFid(m, At("/w/v/c/m")));
  EXPECT_EQ(m.cid(), other);
  EXPECT_EQ(files().Attr(m)->mode() & 0777, 0750u);
  FidMsg deep;
  ASSERT_EQ(client_->TraverseAndCreateDirs("/w/l/m/a/b", "z", nullptr, 0, 0755, &deep, true, 0,
                                           true, nullptr),
            0);
  EXPECT_TRUE(SameFid(deep, At("/w/v/c/m/a/b/z")));
  EXPECT_TRUE(SameFid(Walked("/w/l/m/a/b/z"), deep));

  // A file and a device, opened by path through the link.
  FenClntFileAttr want;
  want.mode = 0640;
  FenClntFileAttr got;
  int err = -1;
  InodeRef f = Held(client_->Create(&deep, "f", &want, "/w/v/c/m/a/b/z/f", &err, &got, nullptr));
  ASSERT_EQ(err, 0);
  ASSERT_TRUE(f);
  EXPECT_TRUE(SameFid(got.fid, At("/w/v/c/m/a/b/z/f")));
  EXPECT_EQ(files().Attr(got.fid)->mode() & 0777, 0640u);
  FenClntFileAttr dev;
  dev.mode = 0600;
  dev.filesubType = FSTDevChar;
  dev.major = 4;
  dev.minor = 7;
  FenClntFileAttr devGot;
  EXPECT_EQ(client_->CreateDevice(&deep, "tty", &dev, nullptr, &err, &devGot), nullptr);
  ASSERT_EQ(err, 0);
  std::optional<AttrMsg> d = files().Attr(At("/w/v/c/m/a/b/z/tty"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->subtype(), FSTDevChar);
  EXPECT_EQ(d->devmajor(), 4);
  EXPECT_EQ(d->devminor(), 7);
  EXPECT_TRUE(SameFid(devGot.fid, At("/w/v/c/m/a/b/z/tty")));
  for (const char* path : {"/w/l/m/a/b/z/f", "/w/v/c/m/a/b/z/f"}) {
    InodeRef opened = Held(client_->Open(path, &err, true, nullptr));
    ASSERT_EQ(err, 0) << path;
    ASSERT_TRUE(opened) << path;
    EXPECT_TRUE(SameFid(opened->primaryFid(), got.fid)) << path;
  }
  InodeRef notRegular = Held(client_->Open("/w/l/m/a/b/z/tty", &err, true, nullptr));
  EXPECT_EQ(err, EINVAL);
  EXPECT_FALSE(notRegular);
}

TEST_P(NamespaceModesTest, NamesAreMovedLinkedHiddenAndRemovedAcrossVolumesAndContainers) {
  const uint32_t vol = NewContainer("data", {1});
  const uint32_t other = NewContainer("edge", {2});
  FidMsg w = Must(files().MakeDir("/w", 0777));
  VolLink("/w/v", "data");
  FidMsg volRoot;
  ASSERT_EQ(client_->GetVolumeRootFidAndAttr("data", VolLinkAttrTypeDefault, &volRoot, nullptr, &w),
            0);
  ASSERT_EQ(volRoot.cid(), vol);
  FidMsg edge = Must(files().MakeDir("/w/v/c", 0777, {}, other));
  FidMsg f = Must(files().MakeFile("/w/v/c/f", 0644));
  File("/w/stays");

  // Renames within a container; a rename over a volume link into another
  // container is refused and moves nothing.
  ASSERT_EQ(client_->Rename(&edge, &edge, "f", "g"), 0);
  EXPECT_TRUE(Gone("/w/v/c/f"));
  EXPECT_TRUE(SameFid(At("/w/v/c/g"), f));
  EXPECT_TRUE(SameFid(Walked("/w/v/c/g"), f));
  EXPECT_EQ(client_->Rename(&w, &volRoot, "stays", "moved"), EXDEV);
  EXPECT_EQ(client_->Rename(&w, &edge, "stays", "moved"), EXDEV);
  EXPECT_TRUE(files().Resolve("/w/stays"));
  EXPECT_TRUE(Gone("/w/v/c/moved"));

  // A second name, hidden, then removed with the first.
  FenClntFileAttr linked;
  ASSERT_EQ(client_->Link(&f, &edge, "h", &linked), 0);
  EXPECT_EQ(linked.nlink, 2);
  EXPECT_TRUE(SameFid(At("/w/v/c/h"), f));
  EXPECT_EQ(files().Attr(f)->nlink(), 2u);
  EXPECT_EQ(client_->Link(&f, &w, "across", nullptr), EXDEV);
  std::string hidden;
  ASSERT_EQ(client_->MakeHidden(&edge, "h", &hidden), 0);
  EXPECT_EQ(hidden, ".fuseh");
  EXPECT_TRUE(Gone("/w/v/c/h"));
  EXPECT_TRUE(SameFid(At("/w/v/c/.fuseh"), f));
  EXPECT_EQ(client_->Unlink(&edge, hidden.c_str()), 0);
  EXPECT_EQ(client_->Unlink(&edge, "g"), 0);
  EXPECT_TRUE(files().Names(edge).empty());
  EXPECT_FALSE(files().Attr(f));

  // Directories: one empty one, and trees that hold a link to a volume,
  // which is unlinked and keeps its files.
  Dir("/w/v/c/e");
  ASSERT_EQ(client_->Rmdir(&edge, "e"), 0);
  EXPECT_TRUE(Gone("/w/v/c/e"));
  NewContainer("kept", {0});
  File("/w/v/c/kfile");
  for (auto rmdirs : {&FenClient::Rmdirs, &FenClient::RmdirsBatched}) {
    Dir("/w/v/c/t");
    Dir("/w/v/c/t/u");
    File("/w/v/c/t/u/x");
    VolLink("/w/v/c/t/u/k", "kept");
    File("/w/v/c/t/u/k/inKept");
    Symlink("/w/v/c/t/s", "/w/v/c/kfile");
    ASSERT_EQ((client_.get()->*rmdirs)(&edge, "t"), 0);
    EXPECT_TRUE(Gone("/w/v/c/t"));
    EXPECT_TRUE(files().Resolve("/w/v/c/kfile"));
    FidMsg keptRoot;
    ASSERT_EQ(
        client_->GetVolumeRootFidAndAttr("kept", VolLinkAttrTypeDefault, &keptRoot, nullptr, &w),
        0);
    EXPECT_EQ(files().Names(keptRoot), std::vector<std::string>{"inKept"});
    ASSERT_EQ(
        files().Remove({0, {}, true}, keptRoot, "inKept", standin::RemoveKind::kUnlink, nullptr),
        0);
  }

  // Volume links go by name; an unmount also forgets the mount.
  ASSERT_EQ(client_->createVolLink("edge", &w, "e2", false, true), 0);
  EXPECT_TRUE(Has(w, "e2"));
  ASSERT_EQ(client_->deleteVolLink(&w, "e2"), 0);
  EXPECT_FALSE(Has(w, "e2"));
  ASSERT_EQ(client_->UnmountVolume(&w, "v", "data", nullptr), 0);
  EXPECT_FALSE(Has(w, "v"));
  FidMsg none;
  client_->DeletePathFromCache("/w/v");
  EXPECT_EQ(Lookup("/w/v", false, &none), ENOENT);
  EXPECT_EQ(files().Names(w), std::vector<std::string>{"stays"});
}

}  // namespace
}  // namespace tyrn::fs::testing
