#include "fs/client/fileclient/cc/cache/uid_cache.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "fs/common/clock.h"
#include "tests/cache/unknown_uid.h"

namespace tyrn::fs {
namespace {

constexpr uid_t kKnownUid = 1001;

std::atomic<int> g_Lookups{0};

// uid 1001 is in groups 1001 and 1002; nobody else is known.
int FakeLookup(uid_t uid, std::vector<gid_t>* gids) {
  g_Lookups++;
  if (uid != kKnownUid) return ENOENT;
  *gids = {1001, 1002};
  return 0;
}

class UidCacheTest : public testing::Test {
 protected:
  UidCacheTest() {
    g_Lookups = 0;
    Clock::SetForTesting(&clock_);
  }
  ~UidCacheTest() override { Clock::SetForTesting(nullptr); }

  ManualClock clock_;
  UidCache cache_{FakeLookup};
};

TEST_F(UidCacheTest, AListIsServedForThirtyMinutesThenReadAgain) {
  std::vector<gid_t> gids;
  ASSERT_EQ(cache_.getGroups(kKnownUid, &gids), 2);
  EXPECT_EQ(gids, (std::vector<gid_t>{1001, 1002}));
  clock_.Advance(UidCache::kLifetimeMicros - 1);
  gids = {7, 7, 7, 7};
  ASSERT_EQ(cache_.getGroups(kKnownUid, &gids), 2);
  EXPECT_EQ(gids, (std::vector<gid_t>{1001, 1002}));
  EXPECT_EQ(g_Lookups, 1);
  clock_.Advance(1);
  ASSERT_EQ(cache_.getGroups(kKnownUid, &gids), 2);
  EXPECT_EQ(g_Lookups, 2);
}

TEST_F(UidCacheTest, TheListLeavesRoomForOneMoreGroup) {
  for (int round = 0; round < 2; round++) {  // a miss, then a hit
    std::vector<gid_t> gids;
    ASSERT_EQ(cache_.getGroups(kKnownUid, &gids), 2);
    EXPECT_GE(gids.capacity(), 3u);
  }
}

TEST_F(UidCacheTest, AUidWithoutGroupsIsNotRemembered) {
  std::vector<gid_t> gids{5};
  EXPECT_EQ(cache_.getGroups(4242, &gids), 0);
  EXPECT_TRUE(gids.empty());
  EXPECT_EQ(cache_.getGroups(4242, &gids), 0);
  EXPECT_EQ(g_Lookups, 2);
}

TEST_F(UidCacheTest, ThreadsShareOneCache) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      std::vector<gid_t> gids;
      for (int i = 0; i < 200; i++) {
        uid_t uid = (i + t) % 2 == 0 ? kKnownUid : 4242;
        int n = cache_.getGroups(uid, &gids);
        if (n != (uid == kKnownUid ? 2 : 0)) wrong++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(UidCacheDatabaseTest, ReadsRootsGroupsFromTheSystem) {
  UidCache cache;
  std::vector<gid_t> gids;
  ASSERT_GE(cache.getGroups(0, &gids), 1);
  EXPECT_EQ(gids[0], getpwuid(0)->pw_gid);
  EXPECT_EQ(cache.getGroups(UnknownUid(), &gids), 0);
}

}  // namespace
}  // namespace tyrn::fs
