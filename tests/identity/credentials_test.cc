#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/identity/identity_settings.h"
#include "fs/common/error_text.h"
#include "fs/common/security/security.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/security.pb.h"
#include "tests/cache/unknown_uid.h"
#include "tests/identity/identity_fixture.h"

namespace tyrn::fs {
namespace {

std::vector<gid_t> Gids(const CredentialsMsg& c) { return {c.gids().begin(), c.gids().end()}; }

TEST(PutEgidFirst, MovesTheEffectiveGidToTheHead) {
  struct Case {
    gid_t egid;
    std::vector<gid_t> in, out;
  } cases[] = {
      {5, {10, 20}, {5, 20, 10}},  // not a member: the old head goes last
      {30, {10, 20, 30}, {30, 20, 10}},
      {10, {10, 20, 30}, {10, 20, 30}},
      {7, {}, {7}},
  };
  for (auto& c : cases) {
    PutEgidFirst(c.egid, &c.in);
    EXPECT_EQ(c.in, c.out) << "egid " << c.egid;
  }
}

TEST(InitCreds, TakesTheProcessIdsWithTheEffectiveGidFirst) {
  TestIdentity id;
  ASSERT_EQ(id.ops().InitCreds(), 0);
  EXPECT_EQ(id.clientUid, getuid());
  EXPECT_EQ(id.eclientUid, geteuid());
  EXPECT_EQ(id.clientGid, getgid());
  EXPECT_EQ(id.clientEgid, getegid());
  ASSERT_FALSE(id.clientGids.empty());
  EXPECT_EQ(id.clientGids[0], getegid());
}

// What one request carries, for each kind of acting user.
TEST(AddCredentials, FillsTheActingUserOrTheClient) {
  struct Case {
    const char* what;
    bool hasRecord;
    uid_t uid;
    std::vector<gid_t> groups;
    gid_t egid;
    std::vector<gid_t> wantGids;
    uint32_t wantUid, wantOwnerGid;
  } cases[] = {
      {"no record: the client", false, 0, {}, kNoEgid, {501, 500}, 500, 500},
      {"the client's own uid: the client's groups", true, 500, {9}, 77, {501, 500}, 500, 500},
      {"groups from the uid cache, egid added", true, 1001, {}, 600, {1001, 1002, 600}, 1001, 600},
      {"egid already a member", true, 1001, {}, 1002, {1001, 1002}, 1001, 1002},
      {"no egid: owner gid is the first group", true, 1001, {}, kNoEgid, {1001, 1002}, 1001, 1001},
      {"groups given by the installer", true, 2001, {7, 8}, kNoEgid, {7, 8}, 2001, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NoActingUserAfter reset;
    TestIdentity id;
    if (c.hasRecord) InstallThreadUser(c.uid, c.groups, c.egid);
    CredentialsMsg creds;
    SetattrMsg sattr;
    ASSERT_EQ(id.ops().AddCredentials(&creds, nullptr, &sattr), 0);
    EXPECT_EQ(creds.uid(), c.wantUid);
    EXPECT_EQ(Gids(creds), c.wantGids);
    EXPECT_EQ(sattr.uid(), c.wantUid);
    EXPECT_EQ(sattr.gid(), c.wantOwnerGid);
    EXPECT_TRUE(creds.has_isprivilegedprocess());
    EXPECT_FALSE(creds.has_loginseperateauditpath());
    EXPECT_FALSE(creds.has_username() || creds.has_isroot() || creds.has_clientip());
  }
}

TEST(AddCredentials, KeepsTheFetchedGroupsInTheThreadRecord) {
  NoActingUserAfter reset;
  TestIdentity id;
  InstallThreadUser(1001, {}, 600);
  CredentialsMsg creds;
  ASSERT_EQ(id.ops().AddCredentials(&creds, nullptr, nullptr), 0);
  const currentUserInfo* rec = ThreadUserInfo();
  ASSERT_EQ(rec->num_groups, 3);
  EXPECT_EQ(std::vector<gid_t>(rec->groupIDList.begin(), rec->groupIDList.begin() + 3),
            (std::vector<gid_t>{1001, 1002, 600}));
}

TEST(AddCredentials, FailsForAThreadUserWithoutGroups) {
  NoActingUserAfter reset;
  TestIdentity id;
  InstallThreadUser(4242, {}, kNoEgid);
  CredentialsMsg creds;
  EXPECT_EQ(id.ops().AddCredentials(&creds, nullptr, nullptr), EINVAL);
  EXPECT_EQ(ThreadUserInfo()->num_groups, 0);
}

// A uid that the database does not know acts with the gid it came with.
TEST(AddCredentials, GivesAUserWithoutGroupsItsEffectiveGidAsTheOneGroup) {
  NoActingUserAfter reset;
  TestIdentity id;
  InstallThreadUser(4242, {}, 4343);
  CredentialsMsg creds;
  SetattrMsg sattr;
  ASSERT_EQ(id.ops().AddCredentials(&creds, nullptr, &sattr), 0);
  EXPECT_EQ(creds.uid(), 4242u);
  EXPECT_EQ(Gids(creds), (std::vector<gid_t>{4343}));
  EXPECT_EQ(sattr.uid(), 4242u);
  EXPECT_EQ(sattr.gid(), 4343u);
  EXPECT_EQ(ThreadUserInfo()->num_groups, 1);
  // The thread's next request carries the same.
  ASSERT_EQ(id.ops().AddCredentials(&creds, nullptr, nullptr), 0);
  EXPECT_EQ(Gids(creds), (std::vector<gid_t>{4343}));
}

TEST(AddCredentials, CarriesThePrivilegeAndAuditFlags) {
  TestIdentity id;
  id.setSeperateAuditPath = true;
  id.isPrivilegedProcess = true;
  CredentialsMsg creds;
  ASSERT_EQ(id.ops().AddCredentials(&creds, nullptr, nullptr), 0);
  EXPECT_TRUE(creds.isprivilegedprocess());
  EXPECT_TRUE(creds.loginseperateauditpath());
}

TEST(AddCredentials, ResolvesANamedUserLocally) {
  TestIdentity id;
  CredentialsMsg creds;
  SetattrMsg sattr;
  ASSERT_EQ(id.ops().AddCredentials(&creds, "root", &sattr), 0);
  EXPECT_EQ(creds.uid(), 0u);
  ASSERT_GT(creds.gids_size(), 0);
  EXPECT_EQ(creds.gids(0), 0u);  // the primary group leads
  EXPECT_EQ(sattr.gid(), 0u);
  EXPECT_EQ(id.ops().AddCredentials(&creds, "no-such-user-here", nullptr), EINVAL);
}

// Every thread's requests carry its own user while the default user changes
// under a ticket refresh.
TEST(AddCredentials, ThreadsActingForSeveralUsersEachGetTheirOwn) {
  TestIdentity id;
  struct User {
    uid_t uid;
    gid_t egid;
    std::vector<gid_t> want;
  };
  const std::vector<User> users = {{1001, kNoEgid, {1001, 1002}},
                                   {2001, 700, {2001, 2002, 2003, 700}},
                                   {3001, kNoEgid, {3001}},
                                   {0, 0, {}}};  // no record: the client
  // The refresher writes lists of 1 to 5 entries of 500.
  id.clientGids = {500};
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  std::thread refresher([&] {
    for (uint32_t i = 0; !stop; i++) {
      WriterLock lock(&id.identityMtx);
      id.clientGids.assign(1 + i % 5, 500);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    const User& u = users[t % users.size()];
    threads.emplace_back([&, u] {
      if (u.uid != 0) InstallThreadUser(u.uid, {}, u.egid);
      for (int i = 0; i < 2000; i++) {
        CredentialsMsg creds;
        if (id.ops().AddCredentials(&creds, nullptr, nullptr) != 0) bad++;
        if (u.uid != 0 && (creds.uid() != u.uid || Gids(creds) != u.want)) bad++;
        if (u.uid == 0) {
          auto g = Gids(creds);
          if (creds.uid() != 500 || g.empty() || g != std::vector<gid_t>(g.size(), 500)) bad++;
        }
      }
      RestoreThreadUser(std::nullopt);
    });
  }
  for (auto& t : threads) t.join();
  stop = true;
  refresher.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(AddCredsForUsername, GivesTheClientsOwnIdentityForNoName) {
  TestIdentity id;
  uint32_t uid = 1;
  uint32_t* gids = nullptr;
  int n = 0;
  ASSERT_EQ(id.ops().AddCredsForUsername(nullptr, &uid, &gids, &n), 0);
  EXPECT_EQ(uid, 500u);
  EXPECT_EQ(std::vector<uint32_t>(gids, gids + n), (std::vector<uint32_t>{501, 500}));
  delete[] gids;
}

TEST(IsPartOfGroup, AsksTheUidCache) {
  TestIdentity id;
  EXPECT_TRUE(id.ops().IsPartOfGroup(2001, 2003));
  EXPECT_FALSE(id.ops().IsPartOfGroup(2001, 1002));
  EXPECT_FALSE(id.ops().IsPartOfGroup(4242, 4242));
}

// The default user from the cluster's ticket.
class UpdateCredentialsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("TYRN_TICKETFILE_LOCATION", "/nonexistent/ticket", 1); }
  static void StoreTicket(const char* cluster, const CredentialsMsg* creds) {
    TicketAndKey tk;
    tk.set_encryptedticket("sealed");
    if (creds != nullptr) *tk.mutable_usercreds() = *creds;
    ASSERT_EQ(Security::GetSecurityInstance()->SetTicketAndKey(ServerKey, cluster, tk), 0);
  }
  // The default user: the uid is also the effective uid.
  static void ExpectDefault(const TestIdentity& id, uid_t uid, gid_t gid, gid_t egid,
                            const std::vector<gid_t>& gids) {
    EXPECT_EQ(id.clientUid, uid);
    EXPECT_EQ(id.eclientUid, uid);
    EXPECT_EQ(id.clientGid, gid);
    EXPECT_EQ(id.clientEgid, egid);
    EXPECT_EQ(id.clientGids, gids);
  }
  static CredentialsMsg Creds(uint32_t uid, std::vector<uint32_t> gids) {
    CredentialsMsg c;
    c.set_uid(uid);
    for (uint32_t g : gids) c.add_gids(g);
    return c;
  }
};

TEST_F(UpdateCredentialsTest, MakesTheTicketsUserTheDefault) {
  CredentialsMsg c = Creds(2000, {2000, 3000});
  StoreTicket("ticketed", &c);
  TestIdentity id("ticketed", true);
  ASSERT_EQ(id.ops().UpdateCredentials(), 0);
  ExpectDefault(id, 2000, 2000, 2000, {2000, 3000});
}

TEST_F(UpdateCredentialsTest, KeepsTheGroupsOfATicketWithoutGroups) {
  CredentialsMsg c = Creds(2100, {});
  StoreTicket("groupless", &c);
  TestIdentity id("groupless", true);
  ASSERT_EQ(id.ops().UpdateCredentials(), 0);
  ExpectDefault(id, 2100, 500, 501, {501, 500});
}

// Neither a ticket without its user nor a missing ticket may leave the
// client acting as anyone but before, least of all as uid 0.
TEST_F(UpdateCredentialsTest, FailsAndKeepsTheIdentityWithoutUserCredentials) {
  StoreTicket("credless", nullptr);
  CredentialsMsg noUid;
  noUid.add_gids(0);
  StoreTicket("uidless", &noUid);
  for (const char* cluster : {"credless", "uidless", "unticketed"}) {
    SCOPED_TRACE(cluster);
    TestIdentity id(cluster, true);
    EXPECT_NE(id.ops().UpdateCredentials(), 0);
    ExpectDefault(id, 500, 500, 501, {501, 500});
  }
}

TEST(Lookups, GiveNumbersForUnknownIdsAndEinvalForUnknownNames) {
  uid_t unknown = UnknownUid();
  char* name = GetUserName(static_cast<int>(unknown));
  EXPECT_EQ(std::string(name), std::to_string(static_cast<int>(unknown)));
  free(name);
  name = GetUserName(0);
  EXPECT_STREQ(name, "root");
  free(name);
  name = GetGroupName(0);
  EXPECT_STREQ(name, "root");
  free(name);
  int uid = 77;
  EXPECT_EQ(GetUid("no-such-user-here", &uid), EINVAL);
  EXPECT_EQ(uid, 77);
  EXPECT_EQ(GetUid("root", &uid), 0);
  EXPECT_EQ(uid, 0);
}

}  // namespace
}  // namespace tyrn::fs
