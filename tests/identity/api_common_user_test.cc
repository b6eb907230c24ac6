#include "fs/client/fileclient/cc/identity/api_common_user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/identity/id_name_cache.h"
#include "fs/common/clock.h"
#include "tests/identity/identity_fixture.h"

namespace tyrn::fs {
namespace {

std::string Take(char* s) {
  std::string out = s != nullptr ? s : "(null)";
  free(s);
  return out;
}

TEST(IdNameCache, ServesANameForThirtySeconds) {
  ManualClock clock;
  Clock::SetForTesting(&clock);
  EXPECT_EQ(Take(apiCommonGetUserName(0)), "root");  // makes the table
  IdInsert(4100, "cached-name", true);
  clock.AdvanceSeconds(kIdEntryLifetimeSeconds - 1);
  EXPECT_EQ(Take(IdLookup(4100, true)), "cached-name");
  EXPECT_EQ(Take(IdLookup(4100, false)), "(null)");  // the group table is apart
  IdInsert(4100, "second", true);                    // a fresh entry stays
  EXPECT_EQ(Take(apiCommonGetUserName(4100)), "cached-name");
  clock.AdvanceSeconds(1);
  EXPECT_EQ(Take(IdLookup(4100, true)), "(null)");
  Clock::SetForTesting(nullptr);
}

TEST(IdNameCache, GroupNamesComeFromTheDatabase) {
  EXPECT_EQ(Take(apiCommonGetGroupName(0)), "root");
  EXPECT_EQ(Take(apiCommonGetGroupName(0)), "root");
}

TEST(GetUserInfo, FillsTheIdsOfTheCaller) {
  NoActingUserAfter reset;
  TestIdentity id;
  TyrnCUserInfo named("root", 77, {}, true);
  ASSERT_EQ(id.ops().GetUserInfo(&named), 0);
  EXPECT_EQ(named.uid, 0u);
  ASSERT_FALSE(named.gids.empty());
  EXPECT_EQ(named.gids[0], 0u);

  // Not impersonated: the thread's acting user applies.
  InstallThreadUser(2001, {}, kNoEgid);
  TyrnCUserInfo plain("anyone", 77, {}, false);
  ASSERT_EQ(id.ops().GetUserInfo(&plain), 0);
  EXPECT_EQ(plain.uid, 2001u);
  EXPECT_EQ(plain.gids, (std::vector<uint32_t>{2001, 2002, 2003}));

  TyrnCUserInfo nameless("", 77, {}, false);
  EXPECT_EQ(id.ops().GetUserInfo(&nameless), -1);
  TyrnCUserInfo unknown("no-such-user-here", 77, {}, true);
  EXPECT_EQ(id.ops().GetUserInfo(&unknown), EINVAL);
  EXPECT_EQ(unknown.uid, 77u);
}

TEST(SpoofedUser, DoesNothing) {
  EXPECT_EQ(apiCommonInitSpoofedUser("x", 1, "y", 2), 0);
  apiCommonCleanupSpoofedUser();
}

}  // namespace
}  // namespace tyrn::fs
