// The user blacklist table and its rule.
#include "fs/rpc/user_blacklist.h"

#include <gtest/gtest.h>

#include "fs/proto/security.pb.h"

namespace tyrn::fs {
namespace {

Ticket TicketOf(uint32_t uid, uint64_t createdSec, bool external) {
  Ticket t;
  t.mutable_usercreds()->set_uid(uid);
  t.set_creationtimesec(createdSec);
  if (external) t.set_isexternal(true);
  return t;
}

TEST(UserBlacklistTest, RefusesExternalTicketsIssuedUpToTheListing) {
  AeHashTable table;
  constexpr uint64_t kListedMs = 5'000'000;
  table.AddOrModify(7, kListedMs);
  struct Case {
    const char* name;
    Ticket ticket;
    bool refused;
  };
  const Case cases[] = {
      {"issued at the listing", TicketOf(7, kListedMs / 1000, true), true},
      {"issued before", TicketOf(7, kListedMs / 1000 - 1, true), true},
      {"issued a second after", TicketOf(7, kListedMs / 1000 + 1, true), false},
      {"not external", TicketOf(7, kListedMs / 1000, false), false},
      {"another user", TicketOf(8, kListedMs / 1000, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBlacklistedIn(table, c.ticket), c.refused);
  }
}

TEST(UserBlacklistTest, ListingAgainOnlyRaisesTheTime) {
  AeHashTable table;
  table.AddOrModify(7, 2000);
  table.AddOrModify(7, 1000);
  EXPECT_EQ(table.GetBlacklistTime(7), 2000u);
  table.AddOrModify(7, 3000);
  EXPECT_EQ(table.GetBlacklistTime(7), 3000u);
}

TEST(UserBlacklistTest, UsersSharingABucketAreFoundAndRemovedApart) {
  AeHashTable table;
  ASSERT_EQ(AeHashTable::BucketOf(5), AeHashTable::BucketOf(1028));
  table.AddOrModify(5, 10);
  table.AddOrModify(1028, 20);
  table.Remove(99);  // not listed: nothing changes
  EXPECT_EQ(table.GetBlacklistTime(5), 10u);
  table.Remove(5);
  EXPECT_EQ(table.GetBlacklistTime(5), 0u);
  EXPECT_EQ(table.GetBlacklistTime(1028), 20u);
  table.Clear();
  EXPECT_EQ(table.GetBlacklistTime(1028), 0u);
}

TEST(UserBlacklistTest, AThreadOnNoRpcQueueHasNoTable) {
  EXPECT_EQ(UserBlacklist::Mine(), nullptr);
  uint32_t uid = 7;
  uint64_t t = ~uint64_t{0};
  UserBlacklist::UpdateBlacklistedAe({&uid, 1}, {&t, 1}, false);
  EXPECT_FALSE(UserBlacklist::IsTicketBlacklisted(TicketOf(7, 1, true)));
}

}  // namespace
}  // namespace tyrn::fs
