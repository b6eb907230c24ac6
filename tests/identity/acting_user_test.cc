#include <gtest/gtest.h>

#include <thread>

#include "tests/identity/identity_fixture.h"

namespace tyrn::fs {
namespace {

std::optional<ActingUser> Current() { return SaveThreadUser(); }

// A flusher acting for a buffer's writer gets its own user back whole,
// also when the writer has the same uid with other groups.
TEST(ScopedActingUser, PutsTheWholeFormerUserBack) {
  const ActingUser writer{1001, {1001, 1002}, kNoEgid};
  struct Case {
    const char* what;
    std::optional<ActingUser> former;
  } cases[] = {
      {"no acting user", std::nullopt},
      {"another user", ActingUser{2001, {2001, 2002}, 600}},
      {"the same uid with other groups and an egid", ActingUser{1001, {5, 6, 7}, 700}},
      {"the same uid, groups not fetched yet", ActingUser{1001, {}, 700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NoActingUserAfter reset;
    RestoreThreadUser(c.former);
    {
      ScopedActingUser acting(writer);
      EXPECT_EQ(Current(), writer);
    }
    EXPECT_EQ(Current(), c.former);
  }
}

TEST(ThreadLocalUserInfo, SavesAndRestoresTheWholeRecord) {
  NoActingUserAfter reset;
  EXPECT_FALSE(SaveThreadUser().has_value());
  const uint32_t groups[] = {2001, 2002};
  SetThreadUserInfo(2001, groups, 2, 600);
  auto saved = SaveThreadUser();
  SetThreadUserInfo(2001, nullptr, 0, kNoEgid);
  // No groups keeps the list's memory but makes it count for nothing.
  EXPECT_EQ(ThreadUserInfo()->num_groups, 0);
  RestoreThreadUser(saved);
  EXPECT_EQ(Current(), (ActingUser{2001, {2001, 2002}, 600}));
  RestoreThreadUser(std::nullopt);
  EXPECT_EQ(ThreadUserInfo(), nullptr);
}

TEST(ThreadLocalUserInfo, BelongsToOneThread) {
  NoActingUserAfter reset;
  InstallThreadUser(1001, {}, kNoEgid);
  std::optional<ActingUser> seen = ActingUser{};
  std::thread([&] {
    seen = Current();
    InstallThreadUser(2001, {}, kNoEgid);  // freed when the thread ends
  }).join();
  EXPECT_FALSE(seen.has_value());
  EXPECT_EQ(ThreadUserInfo()->userID, 1001u);
}

TEST(ThreadLocalUserInfo, DefaultAndIdAreTheClientsWithoutARecord) {
  NoActingUserAfter reset;
  TestIdentity id;
  EXPECT_EQ(id.ops().GetThreadLocalUserId(), 500u);
  InstallThreadUser(2001, {}, kNoEgid);
  EXPECT_EQ(id.ops().GetThreadLocalUserId(), 2001u);
  id.ops().SetThreadLocalDefaultUserInfo();
  EXPECT_EQ(Current(), (ActingUser{500, {501, 500}, kNoEgid}));
}

}  // namespace
}  // namespace tyrn::fs
