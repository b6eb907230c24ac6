// Threads of one client acting for several users at once: what each of
// their requests carries, as the file servers saw it.
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "tests/client/namespace_fixture.h"

namespace tyrn::fs::testing {
namespace {

using ActingUsersTest = NamespaceTest;

struct User {
  uint32_t uid;
  std::vector<uint32_t> gids;
  std::string dir;  // readable by this user alone
};

std::vector<uint32_t> Gids(const CredentialsMsg& c) { return {c.gids().begin(), c.gids().end()}; }

int List(FenClient* c, const FidMsg& dir, const std::string& name) {
  std::vector<FenClntFileAttr*> records;
  int err = c->Readdir(&dir, name.c_str(), &records, false, false, true, true);
  for (FenClntFileAttr* r : records) delete r;
  return err;
}

TEST_F(ActingUsersTest, EachRequestCarriesTheWholeUserItsThreadActsFor) {
  const std::vector<User> users = {{1001, {1001, 1002}, "/u1001"},
                                   {2001, {2001, 2002, 2003}, "/u2001"},
                                   {3001, {3001}, "/u3001"},
                                   {4001, {4001, 50}, "/u4001"}};
  std::map<uint32_t, FidMsg> dirs;  // by uid
  for (const User& u : users) {
    standin::Caller owner;
    owner.uid = u.uid;
    owner.gids = u.gids;
    dirs[u.uid] = Must(files().MakeDir(u.dir, 0700, owner));
  }
  FidMsg closed = Must(files().MakeDir("/root-only", 0700));

  // What every listing request carried, by the directory it asked for.
  std::mutex mu;
  std::map<uint32_t, std::vector<CredentialsMsg>> seen;  // by the directory's inode
  ListThrough([&](const ReaddirRequest& in) {
    std::lock_guard<std::mutex> l(mu);
    seen[in.parent().cinum()].push_back(in.creds());
  });

  constexpr int kThreadsPerUser = 2;
  constexpr int kListings = 10;
  std::vector<std::thread> threads;
  std::vector<int> failures(users.size() * kThreadsPerUser, 0);
  for (size_t u = 0; u < users.size(); u++) {
    for (int t = 0; t < kThreadsPerUser; t++) {
      threads.emplace_back([&, u, t] {
        int& failed = failures[u * kThreadsPerUser + static_cast<size_t>(t)];
        const User& me = users[u];
        const User& next = users[(u + 1) % users.size()];
        FenClient::SetThreadLocalUserInfo(me.uid, me.gids.data(), static_cast<int>(me.gids.size()),
                                          kNoEgid);
        for (int i = 0; i < kListings; i++) {
          failed += List(client_.get(), dirs[me.uid], me.dir) != 0;
          failed += List(client_.get(), closed, "/root-only") != EACCES;
          // Acting for the next user for a while, then for its own again.
          ActingUser other{next.uid, {next.gids.begin(), next.gids.end()}, kNoEgid};
          {
            ScopedActingUser as(other);
            failed += List(client_.get(), dirs[next.uid], next.dir) != 0;
          }
          failed += List(client_.get(), dirs[me.uid], me.dir) != 0;
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < failures.size(); i++) EXPECT_EQ(failures[i], 0) << "thread " << i;

  // A thread without a user of its own acts as the client, which reads the
  // directory only when it runs as root.
  EXPECT_EQ(List(client_.get(), closed, "/root-only"), client_->defaultUid() == 0 ? 0 : EACCES);

  std::lock_guard<std::mutex> l(mu);
  for (const User& u : users) {
    SCOPED_TRACE(u.dir);
    const std::vector<CredentialsMsg>& got = seen[dirs[u.uid].cinum()];
    // Its own threads twice a round, the previous user's once.
    EXPECT_EQ(got.size(), size_t{3 * kThreadsPerUser * kListings});
    for (const CredentialsMsg& c : got) {
      EXPECT_EQ(c.uid(), u.uid);
      EXPECT_EQ(Gids(c), u.gids);
    }
  }
  const std::vector<CredentialsMsg>& refused = seen[closed.cinum()];
  EXPECT_EQ(refused.size(), users.size() * kThreadsPerUser * kListings + 1);
  std::map<uint32_t, int> byUid;
  for (const CredentialsMsg& c : refused) byUid[c.uid()]++;
  for (const User& u : users) EXPECT_EQ(byUid[u.uid], kThreadsPerUser * kListings);
  EXPECT_EQ(byUid[client_->defaultUid()], 1) << "the client's own user";
}

}  // namespace
}  // namespace tyrn::fs::testing
