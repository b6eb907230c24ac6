// Making whole directory paths against the stand-in: missing components,
// the path cache's keys across volume links and containers' edges, names
// that are no directory, limits, stale entries and racing callers.
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/create_fixture.h"

namespace tyrn::fs::testing {
namespace {

using MkdirsTest = CreateTest;

int Mkdirs(FenClient* c, const std::string& parent, const char* child, int mode, FidMsg* fid,
           bool intermediate = true) {
  return c->TraverseAndCreateDirs(parent.c_str(), child, nullptr, 0, mode, fid, true, 0,
                                  intermediate, nullptr);
}

TEST_F(MkdirsTest, MissingDirectoriesGetOwnerAccessAndAreCachedUnderTheirPaths) {
  Dir("/a");
  FidMsg fid;
  ASSERT_EQ(Mkdirs(client_.get(), "/a/b/c", "d", 0500, &fid), 0);
  EXPECT_TRUE(SameFid(fid, files().Resolve("/a/b/c/d").value()));
  struct Want {
    const char* path;
    uint32_t mode;
  } wants[] = {{"/a/b", 0700}, {"/a/b/c", 0700}, {"/a/b/c/d", 0500}};
  for (const Want& w : wants) {
    const FidMsg made = files().Resolve(w.path).value();
    EXPECT_EQ(ServerAttr(made).mode() & 07777, w.mode) << w.path;
    auto cached = Cached(w.path);
    ASSERT_TRUE(cached) << w.path;
    EXPECT_TRUE(SameFid(*cached, made)) << w.path;
  }

  // What exists already is success, with its fid.
  FidMsg again;
  ASSERT_EQ(Mkdirs(client_.get(), "/a/b/c", "d", 0755, &again), 0);
  EXPECT_TRUE(SameFid(again, fid));
  ASSERT_EQ(Mkdirs(client_.get(), "/a/b", nullptr, 0755, &again), 0);
  EXPECT_TRUE(SameFid(again, files().Resolve("/a/b").value()));

  EXPECT_EQ(Mkdirs(client_.get(), "/a/x/y", "z", 0755, &again, false), ENOENT);
  EXPECT_EQ(files().Names(files().Resolve("/a").value()), std::vector<std::string>{"b"});
}

TEST_F(MkdirsTest, PathsBeyondAVolumeLinkOrAContainersEdgeAreCachedWhole) {
  NewContainer("vol1", {1});
  VolLink("/vol", "vol1");
  const uint32_t other = NewContainer("cvol", {2});
  Must(files().MakeDir("/c", 0777, {}, other));
  for (const char* top : {"/vol", "/c"}) {
    const std::string path = std::string(top) + "/a/b";
    FidMsg fid;
    ASSERT_EQ(Mkdirs(client_.get(), path, nullptr, 0755, &fid), 0) << path;
    EXPECT_TRUE(SameFid(fid, files().Resolve(path).value())) << path;
    for (const std::string& key : {std::string(top) + "/a", path}) {
      auto cached = Cached(key);
      ASSERT_TRUE(cached) << key;
      EXPECT_TRUE(SameFid(*cached, files().Resolve(key).value())) << key;
    }
  }
  EXPECT_FALSE(Cached("/a"));
  EXPECT_FALSE(Cached("/a/b"));
}

TEST_F(MkdirsTest, WhatIsNoDirectoryFailsWithExistsAndNoLinkIsCachedForItsTarget) {
  File("/d/f");
  const FidMsg t = Dir("/t");
  Symlink("/d/lf", "/d/f");
  const FidMsg lt = Symlink("/d/lt", "/t");
  struct Case {
    const char* child;
    int err;
  } cases[] = {{"f", EEXIST}, {"lf", EEXIST}, {"lt", 0}};
  for (bool parentCached : {false, true}) {
    for (const Case& c : cases) {
      client_->DeletePathFromCache("/d");
      FidMsg fid;
      if (parentCached) {
        ASSERT_EQ(Lookup("/d", true, &fid), 0);
      }
      fid = standin::MakeFid(7, 7, 7);
      EXPECT_EQ(Mkdirs(client_.get(), "/d", c.child, 0755, &fid), c.err) << c.child;
      const std::string path = std::string("/d/") + c.child;
      EXPECT_FALSE(Cached(path)) << path;
      if (c.err == 0) {
        EXPECT_TRUE(SameFid(fid, t)) << path;
      }
    }
  }
  FidMsg fid;
  ASSERT_EQ(Lookup("/d/lt", false, &fid), 0);
  EXPECT_TRUE(SameFid(fid, lt));
  EXPECT_EQ(Mkdirs(client_.get(), "/d/lt", nullptr, 0755, &fid), 0);
  EXPECT_TRUE(SameFid(fid, t));
  EXPECT_FALSE(Cached("/d/lt"));
}

// A path of `n` bytes: components of up to 200 bytes.
std::string PathOf(size_t n) {
  std::string s;
  while (s.size() < n) {
    s += '/';
    s.append(std::min<size_t>(200, n - s.size()), 'x');
  }
  return s;
}

TEST_F(MkdirsTest, PathsOfTheLimitOrLongerAreRefusedBeforeAnythingIsSent) {
  struct Case {
    size_t parentLen;
    const char* child;
    int err;
  } cases[] = {
      {4095, nullptr, ENOENT},
      {4096, nullptr, EINVAL},
      {4093, "c", ENOENT},
      {4094, "c", EINVAL},
  };
  for (const Case& c : cases) {
    const int before = Calls(PathWalkPlusProc);
    FidMsg fid;
    EXPECT_EQ(Mkdirs(client_.get(), PathOf(c.parentLen), c.child, 0755, &fid, false), c.err)
        << c.parentLen;
    EXPECT_EQ(Calls(PathWalkPlusProc) > before, c.err != EINVAL) << c.parentLen;
  }
}

TEST_F(MkdirsTest, AStaleCachedParentIsDroppedAndWalkedAgain) {
  Dir("/s");
  FidMsg fid;
  ASSERT_EQ(Lookup("/s", true, &fid), 0);
  standin::Caller root;
  root.root = true;
  ASSERT_EQ(files().Remove(root, files().RootFid(), "s", standin::RemoveKind::kRmdir, nullptr), 0);
  const FidMsg s = Dir("/s");
  ASSERT_EQ(Mkdirs(client_.get(), "/s", "x", 0755, &fid), 0);
  EXPECT_TRUE(SameFid(fid, files().Resolve("/s/x").value()));
  auto cached = Cached("/s");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(SameFid(*cached, s));
}

TEST_F(MkdirsTest, CallersMakingOnePathAtOnceAllSucceed) {
  constexpr int kThreads = 4;
  std::vector<FidMsg> fids(kThreads);
  std::vector<int> errs(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back(
        [&, i] { errs[i] = Mkdirs(client_.get(), "/m/n/o", "p", 0755, &fids[i]); });
  }
  for (auto& t : threads) t.join();
  const FidMsg p = files().Resolve("/m/n/o/p").value();
  for (int i = 0; i < kThreads; i++) {
    EXPECT_EQ(errs[i], 0);
    EXPECT_TRUE(SameFid(fids[i], p));
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
