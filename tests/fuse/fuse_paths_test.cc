// The path operations of a mount, called as a daemon calls them, against a
// stand-in cluster.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/client/client_fixture.h"
#include "tests/fuse/fuse_fixture.h"

namespace tyrn::fs::testing {
namespace {

using FusePathsTest = FuseTest;

TEST_F(FusePathsTest, GetAttrFillsTheStatOfAPathOrAUri) {
  const FidMsg fid = File("/d/f", 1000);
  for (const char* p : {"/d/f", "tyrnfs:///d/f"}) {
    FuseFileAttr a{};
    ASSERT_EQ(fuseGetAttr(fs_, p, &a), 0) << p;
    EXPECT_EQ(1000, a.stbuf.st_size);
    EXPECT_EQ(2, a.stbuf.st_blocks);
    EXPECT_EQ(S_IFREG | 0666u, a.stbuf.st_mode);
    FenClntFileAttr rec;
    rec.fid = fid;
    struct stat want {};
    fuseCreateStatFileInfo(&rec, &want);
    EXPECT_EQ(want.st_ino, a.stbuf.st_ino);
  }
}

TEST_F(FusePathsTest, PathOperationsRefuseBadArguments) {
  FuseFileAttr a{};
  struct Case {
    const char* path;
    int err;
  } cases[] = {{nullptr, EINVAL}, {"", EINVAL}, {"hdfs://x/y", EINVAL}, {"/missing", ENOENT}};
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(fuseGetAttr(fs_, c.path, &a), -1) << (c.path ? c.path : "(null)");
    EXPECT_EQ(c.err, errno) << (c.path ? c.path : "(null)");
    errno = 0;
    EXPECT_EQ(fuseTruncate(fs_, c.path, 0), -1);
    EXPECT_EQ(c.err, errno);
  }
  errno = 0;
  EXPECT_EQ(fuseGetAttr(fs_, "/", nullptr), -1);
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(fuseGetAttr(nullptr, "/", &a), -1);
  EXPECT_EQ(fuseCreateSymlink(fs_, "", "/l", 0), -1);
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(FusePathsTest, TruncateAndUtimensChangeTheFile) {
  File("/f", 5000);
  ASSERT_EQ(fuseTruncate(fs_, "/f", 100), 0);
  EXPECT_EQ(100u, AttrOf("/f")->size());
  const uint64_t before = AttrOf("/f")->mtime().sec();
  TestClock().AdvanceSeconds(50);
  const struct timespec asked[2] = {{1, 0}, {2, 0}};
  ASSERT_EQ(fuseUtimens(fs_, "/f", asked), 0);
  // The cluster's own clock, whatever the caller asked.
  EXPECT_GE(AttrOf("/f")->mtime().sec(), before + 50);
}

TEST_F(FusePathsTest, SymlinksAreMadeWithTheirParentsAndReadBackCut) {
  ASSERT_EQ(fuseCreateSymlink(fs_, "/some/long/target", "/new/dir/link", 0), 0);
  char buf[64];
  ASSERT_EQ(fuseReadLink(fs_, "/new/dir/link", buf, sizeof buf), 0);
  EXPECT_STREQ("/some/long/target", buf);
  char small[6];
  ASSERT_EQ(fuseReadLink(fs_, "/new/dir/link", small, sizeof small), 0);
  EXPECT_STREQ("/some", small);
  // Errors of the cluster come back as the result.
  EXPECT_EQ(ENOENT, fuseReadLink(fs_, "/nowhere", buf, sizeof buf));
  EXPECT_EQ(-1, fuseReadLink(fs_, "/new/dir/link", buf, 0));
}

TEST_F(FusePathsTest, RenameGivesTheErrorAsItsResult) {
  File("/a");
  EXPECT_EQ(0, fuseRename(fs_, "/a", "/b"));
  EXPECT_TRUE(Exists("/b"));
  EXPECT_EQ(ENOENT, fuseRename(fs_, "/a", "/c"));
  errno = 0;
  EXPECT_EQ(-1, fuseRename(nullptr, "/b", "/c"));
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(FusePathsTest, SpecialFilesDirectoriesAndOwnersAreMade) {
  ASSERT_EQ(0, fuseCreateDevice(fs_, "/fifo", 022, S_IFIFO | 0666, 0));
  auto fifo = AttrOf("/fifo");
  ASSERT_TRUE(fifo);
  EXPECT_EQ(FTDevice, fifo->type());
  FuseFileAttr a{};
  ASSERT_EQ(fuseGetAttr(fs_, "/fifo", &a), 0);
  EXPECT_EQ(S_IFIFO | 0644u, a.stbuf.st_mode);
  TestClock().AdvanceSeconds(1);  // no longer this call's own making
  errno = 0;
  EXPECT_EQ(EEXIST, fuseCreateDevice(fs_, "/fifo", 0, S_IFIFO | 0666, 0));
  EXPECT_EQ(EEXIST, errno);

  ASSERT_EQ(0, fuseCreateDirectory(fs_, "/x/y", 027, 0777));
  EXPECT_EQ(0750u, AttrOf("/x/y")->mode() & 0777);
  ASSERT_EQ(0, fuseChown(fs_, "/x/y", 1234, -1));
  EXPECT_EQ(1234u, AttrOf("/x/y")->uid());
}

TEST_F(FusePathsTest, DiskStatusComesFromTheCluster) {
  uint64_t cap = 0;
  uint64_t used = 1;
  EXPECT_EQ(fuseGetDiskStatus(fs_, &cap, &used), 0);
  EXPECT_GE(cap, used);
  EXPECT_EQ(fuseGetDiskStatus(nullptr, &cap, &used), -1);
}

TEST_F(FusePathsTest, SecondaryRenameDropsTheCachedPaths) {
  const FidMsg dir = Dir("/p");
  File("/p/old");
  FuseFileAttr a{};
  ASSERT_EQ(fuseGetAttr(fs_, "/p/old", &a), 0);  // now in the path cache
  // Another daemon renames it on the cluster.
  ASSERT_EQ(0, c_->files().Rename({}, dir, "old", dir, "new", nullptr, nullptr));
  ASSERT_EQ(fuseRenameSecondary(fs_, "/p/old", "/p/new"), 0);
  errno = 0;
  EXPECT_EQ(fuseGetAttr(fs_, "/p/old", &a), -1);
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(fuseGetAttr(fs_, "/p/new", &a), 0);
  EXPECT_EQ(fuseRenameSecondary(fs_, "/nowhere/x", "/p/y"), -1);
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(FusePathsTest, SecondaryUnlinkAndTruncateTakeAndFreeTheFid) {
  File("/q/f", 4000);
  FidMsg* fid = fuseGetFid(fs_, "/q/f");
  ASSERT_NE(fid, nullptr);
  EXPECT_TRUE(SameFid(*fid, *files().Resolve("/q/f")));
  EXPECT_EQ(fuseTruncateSecondary(fs_, "/q/f", fid, 10, 0), 0);
  ASSERT_EQ(0, c_->files().Remove({}, *files().Resolve("/q"), "f", standin::RemoveKind::kUnlink,
                                  nullptr));
  EXPECT_EQ(fuseUnlinkSecondary(fs_, "/q/f", fid, 1), 0);  // frees the fid
  FuseFileAttr a{};
  EXPECT_EQ(fuseGetAttr(fs_, "/q/f", &a), -1);
  EXPECT_EQ(ENOENT, errno);

  errno = 0;
  EXPECT_EQ(nullptr, fuseGetFid(fs_, "/q/none"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, fuseUnlinkSecondary(fs_, "/q/f", nullptr, 1));
  // A fid handed over with `free` goes even when the call fails.
  EXPECT_EQ(-1, fuseUnlinkSecondary(fs_, "/none/f", new FidMsg(), 1));
  EXPECT_EQ(ENOENT, errno);
}

}  // namespace
}  // namespace tyrn::fs::testing
