// Path walks against the stand-in: components, symbolic links, volume
// links, container boundaries, limits and replies that cannot be used.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {
namespace {

using WalkTest = NamespaceTest;

// `head` followed by n copies of c. Built by appending: g++ 12 at -O3 warns
// wrongly on adding a literal to a temporary string.
std::string Repeat(const char* head, size_t n, char c) {
  std::string s(head);
  s.append(n, c);
  return s;
}

TEST_F(WalkTest, SlashesAndDotsResolveAsTheServerReadsThem) {
  Dir("/a");
  FidMsg b = Dir("/a/b");
  for (const char* path : {"/a/b", "//a///b/", "/a/./b", "/a/b/../b", "a/b"}) {
    FidMsg fid;
    ASSERT_EQ(Lookup(path, true, &fid), 0) << path;
    EXPECT_TRUE(SameFid(fid, b)) << path;
  }
  for (const char* path : {"/", "", "///"}) {
    FidMsg fid;
    ASSERT_EQ(Lookup(path, true, &fid), 0) << path;
    EXPECT_TRUE(SameFid(fid, files().RootFid())) << path;
  }
}

TEST_F(WalkTest, SymbolicLinksAreFollowedOrReturnedAsAsked) {
  Dir("/p");
  FidMsg target = Dir("/p/b");
  FidMsg c = File("/p/b/c");
  FidMsg link = Symlink("/a", "/p");
  Symlink("/self", "/tyrn/standin/p/b");
  Symlink("/top", "/tyrn/standin");
  struct Case {
    const char* path;
    bool resolveLast;
    FidMsg want;
  } cases[] = {
      {"/a/b/c", true, c},  {"/a/b", false, target}, {"/a", false, link},
      {"/self/c", true, c}, {"/self", true, target}, {"/top", true, files().RootFid()},
  };
  for (const Case& t : cases) {
    FidMsg fid;
    FenClntFileAttr attrs;
    ASSERT_EQ(Lookup(t.path, t.resolveLast, &fid, &attrs), 0) << t.path;
    EXPECT_TRUE(SameFid(fid, t.want)) << t.path;
  }
  FidMsg fid;
  ASSERT_EQ(Lookup("/a", true, &fid), 0);
  EXPECT_TRUE(SameFid(fid, files().Resolve("/p").value()));
}

TEST_F(WalkTest, LinksOutOfTheClusterEndWithTheTrailPath) {
  Dir("/d");
  Symlink("/d/other", "/tyrn/standin2/x");
  Symlink("/d/uri", "tyrnfs://elsewhere/y");
  struct Case {
    const char* path;
    const char* trail;
  } cases[] = {
      {"/d/other/b/c", "/tyrn/standin2/x/b/c"},
      {"/d/uri", "tyrnfs://elsewhere/y"},
  };
  for (const Case& t : cases) {
    FidMsg fid;
    char* trail = nullptr;
    EXPECT_EQ(Lookup(t.path, true, &fid, nullptr, &trail), 136) << t.path;
    ASSERT_NE(trail, nullptr) << t.path;
    EXPECT_STREQ(trail, t.trail);
    std::free(trail);
  }
  FidMsg fid;
  EXPECT_EQ(Lookup("/d/other", true, &fid), 136);
}

TEST_F(WalkTest, ThirtyOneLinksResolveAndTheThirtySecondIsALoop) {
  FidMsg end = File("/end");
  std::string prev = "/end";
  for (int i = 1; i <= 32; i++) {
    std::string name = "/l" + std::to_string(i);
    Symlink(name, prev);
    prev = name;
  }
  FidMsg fid;
  ASSERT_EQ(Lookup("/l31", true, &fid), 0);
  EXPECT_TRUE(SameFid(fid, end));
  EXPECT_EQ(Lookup("/l32", true, &fid), ELOOP);
  Symlink("/loop", "/loop/x");
  EXPECT_EQ(Lookup("/loop", true, &fid), ELOOP);
}

TEST_F(WalkTest, PathsThatOutgrowTheBufferAreTooLong) {
  Dir("/d");
  Symlink("/d/long", Repeat("/", 4000, 'x'));
  FidMsg fid;
  char* trail = nullptr;
  EXPECT_EQ(Lookup(Repeat("/d/long/", 200, 'z'), true, &fid), ENAMETOOLONG);
  EXPECT_EQ(Lookup(Repeat("/", 4096, 'a'), true, &fid), ENAMETOOLONG);
  Symlink("/d/far", Repeat("/tyrn/elsewhere/", 4000, 'w'));
  EXPECT_EQ(Lookup(Repeat("/d/far/", 200, 'z'), true, &fid, nullptr, &trail), ENAMETOOLONG);
  EXPECT_EQ(trail, nullptr);
}

TEST_F(WalkTest, VolumeLinksLeadToTheRootOfTheLinkedVolume) {
  uint32_t cid = NewContainer("vol1", {1});
  FidMsg link = VolLink("/v", "vol1");
  FidMsg f = File("/v/f");
  FidMsg fid;
  ASSERT_EQ(Lookup("/v/f", true, &fid), 0);
  EXPECT_TRUE(SameFid(fid, f));
  EXPECT_EQ(fid.cid(), cid);

  FenClntFileAttr attrs;
  ASSERT_EQ(Lookup("/v", true, &fid, &attrs), 0);
  EXPECT_EQ(fid.cid(), cid);
  EXPECT_EQ(fid.cinum(), 16u);
  EXPECT_EQ(fid.uniq(), 2u);
  EXPECT_EQ(attrs.fileType, FTDirectory);
  ASSERT_NE(attrs.volAttr, nullptr);
  EXPECT_STREQ(attrs.volAttr->volName, "vol1");
  EXPECT_EQ(attrs.volAttr->cid, link.cid());
  EXPECT_EQ(attrs.volAttr->cinum, link.cinum());

  NewContainer("vol2", {2});
  VolLink("/gone", "vol2");
  FailVolumeLookups();
  EXPECT_EQ(Lookup("/gone/x", true, &fid), ENOENT);
}

TEST_F(WalkTest, WalksCrossIntoOtherContainers) {
  uint32_t other = NewContainer("cvol", {2});
  Dir("/a");
  Must(files().MakeDir("/a/c", 0755, {}, other));
  Dir("/a/c/d");
  FidMsg e = File("/a/c/d/e");
  FidMsg fid;
  FenClntFileAttr attrs;
  ASSERT_EQ(Lookup("/a/c/d/e", true, &fid, &attrs), 0);
  EXPECT_TRUE(SameFid(fid, e));
  ASSERT_EQ(Lookup("/a/c", true, &fid), 0);
  EXPECT_EQ(fid.cid(), other);
}

TEST_F(WalkTest, RepliesThatCannotBeUsedAreIoErrors) {
  FidMsg root = files().RootFid();
  // A link whose target the reply leaves out leads nowhere, not to the root.
  Dir("/d");
  File("/x");
  FidMsg link = Symlink("/d/l", "/d");
  AnswerAll<ReadlinkRequest, ReadlinkResponse>(
      ReadlinkProc, [](const ReadlinkRequest&, ReadlinkResponse* out) { out->set_status(0); });
  char target[8] = "kept";
  EXPECT_EQ(client_->Readlink(&link, target, sizeof target), EIO);
  EXPECT_STREQ(target, "kept");
  FidMsg fid;
  EXPECT_EQ(Lookup("/d/l/x", true, &fid), EIO);

  using Answer = std::function<void(const PathWalkPlusRequest&, PathWalkPlusResponse*)>;
  Answer noResult = [](const PathWalkPlusRequest&, PathWalkPlusResponse* out) {
    out->set_status(0);
    out->set_pstatus(WalkDone);
  };
  Answer sameBoundary = [](const PathWalkPlusRequest& in, PathWalkPlusResponse* out) {
    out->set_status(0);
    out->set_pstatus(WalkAbortedAtContainer);
    for (int i = 0; i < in.pathcomponents_size(); i++) {
      *out->add_presult()->mutable_node() = in.parent();
    }
  };
  // Each boundary is a new directory, but after the first reply nothing is
  // left to walk. Given up on after many calls, so that a client that keeps
  // asking ends.
  auto calls = std::make_shared<std::atomic<int>>(0);
  Answer beyondAsked = [root, calls](const PathWalkPlusRequest& in, PathWalkPlusResponse* out) {
    out->set_status(0);
    const int n = calls->fetch_add(1);
    out->set_pstatus(n < 100 ? WalkAbortedAtContainer : WalkDone);
    for (int i = 0; i <= in.pathcomponents_size(); i++) {
      FidMsg* node = out->add_presult()->mutable_node();
      *node = root;
      node->set_cinum(root.cinum() + 1 + static_cast<uint32_t>(n));
    }
  };
  Answer unknown = [root](const PathWalkPlusRequest&, PathWalkPlusResponse* out) {
    out->set_status(0);
    out->set_pstatus(WalkAbortedOnError);
    *out->add_presult()->mutable_node() = root;
  };
  struct Case {
    const char* name;
    Answer answer;
    int want;
  } cases[] = {{"no result", noResult, EIO},
               {"same boundary", sameBoundary, EIO},
               {"more results than components", beyondAsked, EIO},
               {"unknown status", unknown, EINVAL}};
  for (const Case& t : cases) {
    AnswerAll<PathWalkPlusRequest, PathWalkPlusResponse>(PathWalkPlusProc, t.answer);
    FidMsg fid;
    EXPECT_EQ(Lookup("/x/y", true, &fid), t.want) << t.name;
  }
}

TEST_F(WalkTest, ThreadsWalkThroughOneVolumeLinkAtOnce) {
  NewContainer("vol1", {1});
  VolLink("/v", "vol1");
  FidMsg f = File("/v/f");
  SetExpireCidCacheInSecs(1);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; i++) {
        FidMsg fid;
        FenClntFileAttr attrs;
        if (client_->LookupFid("/v/f", nullptr, nullptr, &fid, true, nullptr, &attrs) == 0 &&
            SameFid(fid, f)) {
          good++;
        }
        client_->DeletePathFromCache("/v/f");
        TestClock().AdvanceSeconds(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

TEST_F(WalkTest, ParentOfAPathIsItsDirectoryWithAttributes) {
  FidMsg d = Dir("/d");
  FidMsg fid;
  FenClntFileAttr attrs;
  ASSERT_EQ(client_->GetParentFid("/d/missing", &fid, &attrs), 0);
  EXPECT_TRUE(SameFid(fid, d));
  EXPECT_EQ(attrs.fileType, FTDirectory);
  ASSERT_EQ(client_->GetParentFid("/d", &fid, &attrs), 0);
  EXPECT_TRUE(SameFid(fid, files().RootFid()));
  EXPECT_EQ(client_->GetParentFid("nodir", &fid, &attrs), EINVAL);
  EXPECT_EQ(client_->GetParentFid("/d/x", &fid, nullptr), EINVAL);
}

}  // namespace
}  // namespace tyrn::fs::testing
