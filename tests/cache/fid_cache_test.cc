#include "fs/client/fileclient/cc/cache/fid_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {
namespace {

FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  FidMsg f;
  f.set_cid(cid);
  f.set_cinum(cinum);
  f.set_uniq(uniq);
  return f;
}

std::string Text(const FidMsg& f) {
  return std::to_string(f.cid()) + "." + std::to_string(f.cinum()) + "." + std::to_string(f.uniq());
}

// Records invalidations; reads the cache from inside the call, which would
// deadlock if the cache still held its lock.
class RecordingInodes : public InodeInvalidator {
 public:
  void InvalidateInode(const FidMsg& fid, bool force) override {
    if (cache != nullptr) sizeDuringCall = cache->size();
    calls.push_back(Text(fid) + (force ? " forced" : ""));
  }
  FidCache* cache = nullptr;
  uint32_t sizeDuringCall = 0;
  std::vector<std::string> calls;
};

class FidCacheTest : public testing::Test {
 protected:
  FidCacheTest() { Clock::SetForTesting(&clock_); }
  ~FidCacheTest() override { Clock::SetForTesting(nullptr); }

  std::string Get(const char* path) {
    FidMsg f;
    return cache_.GetFidFromCache(path, &f) ? Text(f) : "miss";
  }

  ManualClock clock_;
  RecordingInodes inodes_;
  FidCache cache_{&inodes_, false};
};

TEST_F(FidCacheTest, AnEntryAnswersForThreeSecondsAfterItsLastUse) {
  EXPECT_EQ(Get("/a"), "miss");
  cache_.CreateFidCacheEntry("/a", Fid(2049, 16, 2));
  clock_.Advance(FidCache::kFreshMicros - 1);
  EXPECT_EQ(Get("/a"), "2049.16.2");
  // The answer made it fresh again.
  clock_.Advance(FidCache::kFreshMicros - 1);
  EXPECT_EQ(Get("/a"), "2049.16.2");
  clock_.Advance(FidCache::kFreshMicros);
  EXPECT_EQ(Get("/a"), "miss");
  EXPECT_EQ(cache_.size(), 0u) << "an expired entry is dropped when asked for";
}

TEST_F(FidCacheTest, CreatingAPathAgainReplacesItsFidAndRefreshesIt) {
  cache_.CreateFidCacheEntry("/a", Fid(1, 2, 3));
  clock_.Advance(FidCache::kFreshMicros - 1);
  cache_.CreateFidCacheEntry("/a", Fid(4, 5, 6));
  clock_.Advance(FidCache::kFreshMicros - 1);
  EXPECT_EQ(Get("/a"), "4.5.6");
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(FidCacheTest, DeleteYieldsTheFidOnce) {
  cache_.CreateFidCacheEntry("/a/b", Fid(7, 8, 9));
  FidMsg f;
  ASSERT_TRUE(cache_.DeleteFidCacheEntry("/a/b", &f));
  EXPECT_EQ(Text(f), "7.8.9");
  EXPECT_FALSE(cache_.DeleteFidCacheEntry("/a/b", &f));
  EXPECT_EQ(Get("/a/b"), "miss");
  EXPECT_TRUE(inodes_.calls.empty());
}

TEST_F(FidCacheTest, PurgeDropsEveryPathWithAGivenPrefixAndInvalidatesItsInode) {
  inodes_.cache = &cache_;
  cache_.CreateFidCacheEntry("/a", Fid(1, 1, 1));
  cache_.CreateFidCacheEntry("/a/b", Fid(1, 2, 1));
  cache_.CreateFidCacheEntry("/ab", Fid(1, 3, 1));
  cache_.CreateFidCacheEntry("/c/d", Fid(1, 4, 1));
  cache_.CreateFidCacheEntry("/b", Fid(1, 5, 1));
  const char* prefixes[] = {"/a", "/c/"};
  cache_.PurgeFidCacheEntries(prefixes);
  EXPECT_EQ(Get("/b"), "1.5.1");
  for (const char* gone : {"/a", "/a/b", "/ab", "/c/d"}) EXPECT_EQ(Get(gone), "miss") << gone;
  std::sort(inodes_.calls.begin(), inodes_.calls.end());
  EXPECT_EQ(inodes_.calls, (std::vector<std::string>{"1.1.1", "1.2.1", "1.3.1", "1.4.1"}));
  EXPECT_EQ(inodes_.sizeDuringCall, 1u);
}

TEST_F(FidCacheTest, AFullCacheDropsTheLeastRecentlyUsedPath) {
  for (uint32_t i = 0; i < FidCache::kMaxEntries; i++) {
    cache_.CreateFidCacheEntry(("/f" + std::to_string(i)).c_str(), Fid(1, i, 1));
  }
  EXPECT_EQ(Get("/f0"), "1.0.1");  // now the most recently used
  cache_.CreateFidCacheEntry("/new", Fid(2, 0, 1));
  EXPECT_EQ(cache_.size(), FidCache::kMaxEntries);
  EXPECT_EQ(Get("/f1"), "miss");
  EXPECT_EQ(Get("/f0"), "1.0.1");
  EXPECT_EQ(Get("/f2"), "1.2.1");
  EXPECT_EQ(Get("/new"), "2.0.1");
}

TEST_F(FidCacheTest, ADisabledCacheHoldsNothing) {
  FidCache off(&inodes_, true);
  EXPECT_FALSE(off.enabled());
  off.CreateFidCacheEntry("/a", Fid(1, 2, 3));
  FidMsg f;
  EXPECT_FALSE(off.GetFidFromCache("/a", &f));
  EXPECT_FALSE(off.DeleteFidCacheEntry("/a", &f));
  const char* prefixes[] = {"/"};
  off.PurgeFidCacheEntries(prefixes);
  EXPECT_EQ(off.size(), 0u);
  EXPECT_TRUE(inodes_.calls.empty());
}

}  // namespace
}  // namespace tyrn::fs
