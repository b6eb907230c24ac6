// Opening files by path against the stand-in: across links, volumes and
// containers, through the path cache and past its stale entries.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/client/create_fixture.h"

namespace tyrn::fs::testing {
namespace {

using OpenPathTest = CreateTest;

TEST_F(OpenPathTest, OpenGivesTheObjectAtAPathAcrossLinksVolumesAndContainers) {
  const FidMsg f = File("/d/f");
  const FidMsg sub = Dir("/d/sub");
  Symlink("/d/l", "/d/f");
  NewContainer("vol1", {1});
  VolLink("/v", "vol1");
  const FidMsg g = File("/v/g");
  const uint32_t other = NewContainer("cvol", {2});
  Must(files().MakeDir("/c", 0755, {}, other));
  const FidMsg h = File("/c/h");
  struct Case {
    const char* path;
    bool failIfNotRegular;
    int err;
    FidMsg want;
  } cases[] = {
      {"/d/f", true, 0, f},          {"/d/l", true, 0, f},         {"/v/g", true, 0, g},
      {"/c/h", true, 0, h},          {"/d/sub", true, EINVAL, {}}, {"/d/sub", false, 0, sub},
      {"/d/none", true, ENOENT, {}},
  };
  // Cold, then with the paths and their parents in the cache.
  for (int round = 0; round < 2; round++) {
    for (const Case& c : cases) {
      int err = 0;
      InodeRef ino = Held(client_->Open(c.path, &err, c.failIfNotRegular, nullptr));
      EXPECT_EQ(err, c.err) << c.path << " round " << round;
      ASSERT_EQ(static_cast<bool>(ino), c.err == 0) << c.path;
      if (ino) {
        EXPECT_TRUE(SameFid(ino->primaryFid(), c.want)) << c.path;
      }
    }
  }
  EXPECT_FALSE(Cached("/d/l"));
  FidMsg fid;
  ASSERT_EQ(Lookup("/d/l", false, &fid), 0);
  EXPECT_FALSE(SameFid(fid, f));
}

TEST_F(OpenPathTest, BelowACachedParentOnlyTheLastNameIsWalkedAndAFreshOpenCostsNothing) {
  Dir("/d/e");
  const FidMsg f = File("/d/e/f");
  Symlink("/d/e/l", "/d/e/f");
  FidMsg fid;
  ASSERT_EQ(Lookup("/d/e", true, &fid), 0);
  const int walks = Calls(PathWalkPlusProc);
  int err = 0;
  InodeRef first = Held(client_->Open("/d/e/f", &err, true, nullptr));
  ASSERT_TRUE(first);
  EXPECT_EQ(Calls(PathWalkPlusProc), walks + 1);
  auto cached = Cached("/d/e/f");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(SameFid(*cached, f));

  const int requests = Calls(PathWalkPlusProc) + Calls(GetattrProc);
  InodeRef second = Held(client_->Open("/d/e/f", &err, true, nullptr));
  ASSERT_EQ(second.get(), first.get());
  EXPECT_EQ(Calls(PathWalkPlusProc) + Calls(GetattrProc), requests);
  EXPECT_EQ(client_->itab().AddRefsForTesting(first.get(), 0), 2u);
  EXPECT_EQ(first->client(), client_.get());

  InodeRef link = Held(client_->Open("/d/e/l", &err, true, nullptr));
  ASSERT_TRUE(link);
  EXPECT_EQ(link.get(), first.get());
  EXPECT_FALSE(Cached("/d/e/l"));
}

TEST_F(OpenPathTest, ACachedPathWhoseFileWentIsWalkedAgainAndLinksOutGiveTheirTrail) {
  File("/d/gone");
  int err = 0;
  Held(client_->Open("/d/gone", &err, true, nullptr));
  ASSERT_EQ(err, 0);
  ASSERT_TRUE(Cached("/d/gone"));
  standin::Caller root;
  root.root = true;
  ASSERT_EQ(files().Remove(root, d_, "gone", standin::RemoveKind::kUnlink, nullptr), 0);
  // The inode's attributes are no longer fresh; the path's entry still is.
  TestClock().Advance(2'500'000);
  const int walks = Calls(PathWalkPlusProc);
  EXPECT_EQ(client_->Open("/d/gone", &err, true, nullptr), nullptr);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(Calls(PathWalkPlusProc), walks + 1);
  EXPECT_FALSE(Cached("/d/gone"));

  Symlink("/d/out", "/tyrn/standin2/x");
  char* trail = nullptr;
  EXPECT_EQ(client_->Open("/d/out/y", &err, true, &trail), nullptr);
  EXPECT_EQ(err, 136);
  ASSERT_NE(trail, nullptr);
  EXPECT_STREQ(trail, "/tyrn/standin2/x/y");
  std::free(trail);
}

}  // namespace
}  // namespace tyrn::fs::testing
