#include "fs/client/fileclient/cc/cache/user_groups.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/cache/unknown_uid.h"

namespace tyrn::fs {
namespace {

TEST(UserGroupsTest, RootsGroupsStartWithItsPrimaryGroup) {
  std::vector<gid_t> gids;
  ASSERT_EQ(LookupGroupsOfUid(0, &gids), 0);
  ASSERT_FALSE(gids.empty());
  EXPECT_EQ(gids[0], getpwuid(0)->pw_gid);
  EXPECT_EQ(std::count(gids.begin(), gids.end(), gids[0]), 1);
}

TEST(UserGroupsTest, AnUnknownUidHasNoGroups) {
  std::vector<gid_t> gids{42};
  EXPECT_EQ(LookupGroupsOfUid(UnknownUid(), &gids), ENOENT);
  EXPECT_TRUE(gids.empty());
}

TEST(UserGroupsTest, GetGidFindsAGroupByNameAndRefusesAnUnknownOne) {
  gid_t gid = 12345;
  ASSERT_EQ(GetGid("root", &gid), 0);
  EXPECT_EQ(gid, 0u);
  gid = 12345;
  EXPECT_EQ(GetGid("tyrn-no-such-group", &gid), EINVAL);
  EXPECT_EQ(gid, 12345u);
}

TEST(UserGroupsTest, BufferSizesOnlyGrow) {
  size_t before = GroupBufferSize();
  RaiseGroupBufferSize(before / 2);
  EXPECT_EQ(GroupBufferSize(), before);
  RaiseGroupBufferSize(before * 2);
  EXPECT_EQ(GroupBufferSize(), before * 2);
  EXPECT_GE(UserBufferSize(), 1024u);
}

}  // namespace
}  // namespace tyrn::fs
