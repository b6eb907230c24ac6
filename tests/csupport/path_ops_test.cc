#include "fs/client/fileclient/cc/support/path_ops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/listing.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "tests/client/client_fixture.h"
#include "tests/csupport/ops_fixture.h"

namespace tyrn::fs::testing {
namespace {

using PathOpsTest = OpsTest;

TEST_F(PathOpsTest, LookupsGiveTheObjectAndItsRecord) {
  FidMsg f = File("/d/f", 5);
  Dir("/d/e");
  Symlink("/d/l", "/d/f");
  FenClntFileAttr attrs;
  FidMsg fid;
  ASSERT_EQ(lookupattr(client_, "/d/f", false, &attrs, &fid), 0);
  EXPECT_TRUE(SameFid(fid, f));
  EXPECT_EQ(attrs.fileSize, 5u);
  EXPECT_EQ(lookupattr(client_, "/d/none", false), ENOENT);
  struct Case {
    const char* path;
    bool slashTyrn;
    tObjectKind kind;
    std::string name;
  };
  const Case cases[] = {
      {"/d/f", false, kObjectKindFile, "/d/f"},
      {"/d/e", false, kObjectKindDirectory, "/d/e"},
      {"/d/l", false, kObjectKindFile, "/d/l"},
      {"/d/f", true, kObjectKindFile, "/tyrn/" + c_->name() + "//d/f"},
  };
  for (const Case& c : cases) {
    hdfsFileInfo* info = getattr(client_, c.path, c.slashTyrn);
    ASSERT_NE(info, nullptr) << c.path;
    EXPECT_EQ(info->mKind, c.kind) << c.path;
    EXPECT_EQ(info->mName, c.name);
    EXPECT_NE(info->mOwner, nullptr);
    FreeFileInfo(info, 1);
  }
  EXPECT_EQ(getattr(client_, "/d/none", false), nullptr);
}

TEST_F(PathOpsTest, SetattrChangesALinkOrItsTarget) {
  File("/d/f");
  Symlink("/d/l", "/d/f");
  const uint64_t when = 1'234'000'000'000;
  ASSERT_EQ(setattr(client_, "/d/l", MtimeBit, 0, 0, when, 0, -1, 0, true, 0, 0), 0);
  EXPECT_EQ(MillisFromFileTime(AttrOf("/d/l")->mtime()), when);
  EXPECT_NE(MillisFromFileTime(AttrOf("/d/f")->mtime()), when);
  ASSERT_EQ(setattr(client_, "/d/l", ModeBit, 0, 0, 0, 0, 0600, 0, true, 0, 0), 0);
  EXPECT_EQ(AttrOf("/d/f")->mode() & 0777, 0600u);
}

TEST_F(PathOpsTest, AFollowedLinkStaysALinkForLookupsThatDoNotFollow) {
  File("/d/f");
  Symlink("/d/l", "/d/f");
  ASSERT_EQ(setattr(client_, "/d/l", ModeBit, 0, 0, 0, 0, 0600, 0, true, 0, 0), 0);
  FenClntFileAttr link;
  FidMsg fid;
  ASSERT_EQ(lookupattr(client_, "/d/l", false, &link, &fid), 0);
  EXPECT_EQ(link.fileType, FTSymlink);
}

TEST_F(PathOpsTest, SetattrTruncatesOnlyWithTheBit) {
  File("/d/f", 100);
  ASSERT_EQ(setattr(client_, "/d/f", ModeBit, 0, 0, 0, 0, 0640, 0, true, 0, 0), 0);
  EXPECT_EQ(AttrOf("/d/f")->size(), 100u);
  ASSERT_EQ(setattr(client_, "/d/f", TruncateBit, 0, 0, 0, 0, 0640, 0, true, 0, 0), 0);
  EXPECT_EQ(AttrOf("/d/f")->size(), 0u);
}

TEST_F(PathOpsTest, MkdirsMakesEveryMissingDirectory) {
  ASSERT_EQ(mkdirs(client_, "/a/b/c", 0, 0755, true, 0, nullptr), 0);
  EXPECT_TRUE(Exists("/a/b/c"));
  EXPECT_EQ(mkdirs(client_, "/a/b/c", 0, 0755, true, 0, nullptr), 0);
  File("/a/file");
  EXPECT_EQ(mkdirs(client_, "/a/file/x", 0, 0755, true, 0, nullptr), ENOTDIR);
}

TEST_F(PathOpsTest, CreateMakesParentsAndOverwritesOnlyWhenAsked) {
  int err = -1;
  FenClient* where = nullptr;
  InodeRef ino = create(client_, "/x/y/f", 0, 0644, false, 1, 0, &err, nullptr, nullptr, &where);
  ASSERT_TRUE(ino);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(where, client_);
  ReleaseClient(where);
  EXPECT_TRUE(Exists("/x/y/f"));
  ino = InodeRef();

  File("/x/old", 100);
  ino = create(client_, "/x/old", 0, 0644, false, 1, 0, &err, nullptr, nullptr, nullptr);
  EXPECT_FALSE(ino);
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(AttrOf("/x/old")->size(), 100u);
  ino = create(client_, "/x/old", 0, 0644, true, 1, 0, &err, nullptr, nullptr, nullptr);
  EXPECT_TRUE(ino);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(AttrOf("/x/old")->size(), 0u);
  ino = InodeRef();
  // Later than the directory's own time stamp: not taken for an earlier
  // try of this creation.
  TestClock().Advance(1'000'000);
  ino = create(client_, "/x/y", 0, 0644, true, 1, 0, &err, nullptr, nullptr, nullptr);
  EXPECT_FALSE(ino);
  EXPECT_EQ(err, EEXIST);
}

TEST_F(PathOpsTest, OpenGivesRegularFilesOnly) {
  File("/d/f");
  Dir("/d/e");
  int err = -1;
  FenClient* where = nullptr;
  InodeRef ino = open(client_, "/d/f", &err, &where);
  EXPECT_TRUE(ino);
  EXPECT_EQ(where, client_);
  EXPECT_EQ(client_->numConnected_, 2u);
  ReleaseClient(where);
  const std::pair<const char*, int> bad[] = {{"/d/e", EINVAL}, {"/d/none", ENOENT}};
  for (auto [path, want] : bad) {
    EXPECT_FALSE(open(client_, path, &err, nullptr)) << path;
    EXPECT_EQ(err, want) << path;
  }
}

struct RenameCase {
  const char* name;
  const char* src;
  const char* dst;
  int want;
  const char* gone;  // null: nothing
  const char* holdsSource;
};

class RenameTest : public OpsTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTest, RenamesWithoutLosingWhatIsThere) {
  const RenameCase& c = GetParam();
  FidMsg f = File("/r/f", 7);
  File("/r/g", 9);
  Dir("/r/y");
  EXPECT_EQ(rename(client_, c.src, c.dst), c.want);
  if (c.gone != nullptr) {
    EXPECT_FALSE(Exists(c.gone));
  }
  auto held = files().Resolve(c.holdsSource);
  ASSERT_TRUE(held) << c.holdsSource;
  if (c.want == 0) {
    EXPECT_TRUE(SameFid(*held, f));
  }
  EXPECT_TRUE(Exists("/r/g") || std::string(c.dst) == "/r/g");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameTest,
    ::testing::Values(
        RenameCase{"IntoADirectory", "/r/f", "/r/y", 0, "/r/f", "/r/y/f"},
        RenameCase{"OverAFile", "/r/f", "/r/g", 0, "/r/f", "/r/g"},
        RenameCase{"OntoItself", "/r/f", "/r/f", 0, nullptr, "/r/f"},
        RenameCase{"IntoItsOwnDirectory", "/r/f", "/r", 0, nullptr, "/r/f"},
        RenameCase{"AMissingSourceKeepsTheTarget", "/r/none", "/r/g", ENOENT, nullptr, "/r/g"},
        RenameCase{"ToAMissingDirectory", "/r/f", "/none/f", ENOENT, nullptr, "/r/f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PathOpsTest, RenameReplacesAFileOnlyWhenTheServerRefusesTo) {
  File("/r/f", 7);
  File("/r/g", 9);
  OnAllNodes(RenameProc, standin::Fault::Status(EEXIST), 1);
  EXPECT_EQ(rename(client_, "/r/f", "/r/g"), 0);
  EXPECT_FALSE(Exists("/r/f"));
  EXPECT_EQ(AttrOf("/r/g")->size(), 7u);
}

TEST_F(PathOpsTest, RenameNeverRemovesADirectoryInTheWay) {
  Dir("/r/d");
  File("/r/e/d/inside");
  OnAllNodes(RenameProc, standin::Fault::Status(EEXIST), 1);
  EXPECT_EQ(rename(client_, "/r/d", "/r/e"), EEXIST);
  EXPECT_TRUE(Exists("/r/e/d/inside"));
  EXPECT_TRUE(Exists("/r/d"));
}

TEST_F(PathOpsTest, RemoveTakesFilesAndDirectoriesAsAsked) {
  File("/d/f");
  File("/t/full/x");
  EXPECT_EQ(remove(client_, "/d/f", false), 0);
  EXPECT_FALSE(Exists("/d/f"));
  EXPECT_NE(remove(client_, "/t/full", false), 0);
  EXPECT_TRUE(Exists("/t/full/x"));
  EXPECT_EQ(remove(client_, "/t/full", true), 0);
  EXPECT_FALSE(Exists("/t/full"));
  EXPECT_EQ(remove(client_, "/t/none", false), ENOENT);
  File("/t/plain");
  errno = 0;
  EXPECT_EQ(removeRecursive(client_, "/t/plain"), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  File("/u/a/b");
  EXPECT_EQ(removeRecursive(client_, "/u"), 0);
  EXPECT_TRUE(Exists("/u"));
  EXPECT_FALSE(Exists("/u/a"));
}

TEST_F(PathOpsTest, LinksAreReadAndMade) {
  File("/d/f");
  Symlink("/d/l", "/d/f");
  char* target = readlink(client_, "/d/l");
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target, "/d/f");
  free(target);
  EXPECT_EQ(createSymlink(client_, "/d/f", "/n/m/l2", true, 0, 0755), 0);
  EXPECT_EQ(files().Attr(*files().Resolve("/n/m/l2"))->type(), FTSymlink);
  errno = 0;
  EXPECT_EQ(createSymlink(client_, "", "/n/l3", true, 0, 0755), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(PathOpsTest, HardLinksNameFilesOnly) {
  FidMsg f = File("/d/f");
  Dir("/e");
  EXPECT_EQ(createHardlink(client_, "/d/f", "/d/f2"), 0);
  EXPECT_TRUE(SameFid(*files().Resolve("/d/f2"), f));
  EXPECT_EQ(createHardlink(client_, "/d/f", "/e"), 0);
  EXPECT_TRUE(SameFid(*files().Resolve("/e/f"), f));
  struct Case {
    const char* src;
    const char* dst;
    int want;
  };
  const Case cases[] = {{"/d", "/d2", EISDIR},
                        {"/d/f", "/d/f2", EEXIST},
                        {"/d/none", "/d/x", ENOENT},
                        {"/d/f", "/d/f/x", ENOTDIR}};
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(createHardlink(client_, c.src, c.dst), c.want) << c.src << " " << c.dst;
    EXPECT_EQ(errno, c.want);
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
