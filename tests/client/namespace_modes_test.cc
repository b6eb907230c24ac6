// The namespace operations on a plain and on a secure cluster: walks across
// symbolic links, volume links and containers' edges, listings, attributes
// and extended attributes of what they reach.
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/file_attr.h"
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

}  // namespace
}  // namespace tyrn::fs::testing
