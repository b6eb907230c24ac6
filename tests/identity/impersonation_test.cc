#include "fs/client/fileclient/cc/identity/impersonation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/common/clock.h"
#include "fs/common/security/security.h"
#include "fs/proto/security.pb.h"
#include "tests/identity/identity_fixture.h"

namespace tyrn::fs {
namespace {

namespace fsys = std::filesystem;

std::string ProcessUser() {
  char* name = GetUserName(static_cast<int>(getuid()));
  std::string s = name;
  free(name);
  return s;
}

// A temporary TYRN_HOME whose conf/proxy the test shapes.
class ProxyHome : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tyrn-proxy-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    fsys::create_directories(home_ + "/conf");
    proxy_ = home_ + "/conf/proxy";
    setenv("TYRN_HOME", home_.c_str(), 1);
    setenv(kImpersonationEnv, "0", 1);
  }
  void TearDown() override {
    unsetenv("TYRN_HOME");
    unsetenv(kImpersonationEnv);
    fsys::remove_all(home_);
  }
  // conf/proxy with mode 0755 and an entry for `user` when given.
  void MakeProxy(const std::string& user) {
    fsys::create_directory(proxy_);
    chmod(proxy_.c_str(), 0755);
    if (!user.empty()) {
      FILE* f = fopen((proxy_ + "/" + user).c_str(), "w");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
  }

  std::string home_;
  std::string proxy_;
};

TEST_F(ProxyHome, DirectoryIsUnderTheHomeWithOrWithoutASlash) {
  EXPECT_EQ(ProxyDirectory(), home_ + "/conf/proxy");
  setenv("TYRN_HOME", (home_ + "/").c_str(), 1);
  EXPECT_EQ(ProxyDirectory(), home_ + "/conf/proxy");
  unsetenv("TYRN_HOME");
  EXPECT_EQ(ProxyDirectory(), "/opt/tyrn/conf/proxy");
}

// Which proxy directories let the process act for others. Ownership by
// another user can be made only when the test runs as root.
TEST_F(ProxyHome, AllowsOnlyARootOwnedPlainDirectoryNamingTheUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a directory owned by root";
  const std::string user = ProcessUser();
  struct Case {
    const char* what;
    bool allowed;
    void (*shape)(const std::string& proxy, const std::string& home, const std::string& user);
  } cases[] = {
      {"valid, entry a file", true, [](auto&, auto&, auto&) {}},
      {"valid, entry a directory", true,
       [](auto& p, auto&, auto& u) {
         fsys::remove(p + "/" + u);
         fsys::create_directory(p + "/" + u);
       }},
      {"no directory", false, [](auto& p, auto&, auto&) { fsys::remove_all(p); }},
      {"mode 0775", false, [](auto& p, auto&, auto&) { chmod(p.c_str(), 0775); }},
      {"mode 0700", false, [](auto& p, auto&, auto&) { chmod(p.c_str(), 0700); }},
      {"owned by uid 5", false,
       [](auto& p, auto&, auto&) { ASSERT_EQ(chown(p.c_str(), 5, 0), 0); }},
      {"a symbolic link to a valid directory", false,
       [](auto& p, auto& h, auto&) {
         fsys::rename(p, h + "/real");
         fsys::create_directory_symlink(h + "/real", p);
       }},
      {"no entry for the user", false, [](auto& p, auto&, auto& u) { fsys::remove(p + "/" + u); }},
      {"entry a symbolic link", false,
       [](auto& p, auto&, auto& u) {
         fsys::remove(p + "/" + u);
         fsys::create_symlink("/etc/passwd", p + "/" + u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fsys::remove_all(proxy_);
    fsys::remove_all(home_ + "/real");
    MakeProxy(user);
    c.shape(proxy_, home_, user);
    EXPECT_EQ(ProxyDirectoryAllows(ProxyDirectory(), user.c_str()), c.allowed);
  }
}

TEST_F(ProxyHome, SwitchUnsetDisablesImpersonationWithoutLooking) {
  MakeProxy(ProcessUser());
  unsetenv(kImpersonationEnv);
  TestIdentity id;
  id.ImpersonationEnabled = true;
  id.ops().DecideImpersonation();
  EXPECT_FALSE(id.ImpersonationEnabled);
  EXPECT_FALSE(id.PerformImpersonationCheck);
  // A caller marked impersonated then acts as the client's own user.
  NoActingUserAfter reset;
  TyrnCUserInfo caller("u2001", 2001, {2001}, true);
  EXPECT_EQ(id.ops().SetThreadUser(&caller), 0);
  EXPECT_EQ(ThreadUserInfo()->userID, 500u);
}

// A secure cluster's client accepts impersonated callers without the proxy
// check; the client of a cluster that is not secure in the same process
// still depends on it.
TEST_F(ProxyHome, ImpersonationIsDecidedForEachClient) {
  Security::GetSecurityInstance()->clusterOptions().SetClusterOption("sec", "secure", "true");
  auto& options = Security::GetSecurityInstance()->clusterOptions();
  TestIdentity secure("sec", options.IsSecurityEnabled("sec"));
  TestIdentity plain("plain", options.IsSecurityEnabled("plain"));
  ASSERT_TRUE(secure.securityEnabled);
  ASSERT_FALSE(plain.securityEnabled);
  secure.ops().DecideImpersonation();
  plain.ops().DecideImpersonation();  // no proxy directory
  EXPECT_TRUE(secure.ImpersonationEnabled);
  EXPECT_FALSE(secure.PerformImpersonationCheck);
  EXPECT_FALSE(plain.ImpersonationEnabled);
  EXPECT_TRUE(plain.PerformImpersonationCheck);

  NoActingUserAfter reset;
  TyrnCUserInfo caller("u2001", 2001, {2001, 2002}, true);
  EXPECT_EQ(secure.ops().SetThreadUser(&caller), 0);
  EXPECT_EQ(ThreadUserInfo()->userID, 2001u);
  EXPECT_EQ(plain.ops().SetThreadUser(&caller), 0);
  EXPECT_EQ(ThreadUserInfo()->userID, 500u);
  // Deciding the secure client again does not let the other one act.
  secure.ops().DecideImpersonation();
  EXPECT_FALSE(plain.ImpersonationEnabled);
}

TEST_F(ProxyHome, ARefusedRecheckAfterItsPeriodRefusesTheCaller) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a directory owned by root";
  ManualClock clock;
  Clock::SetForTesting(&clock);
  MakeProxy(ProcessUser());
  TestIdentity id;
  id.clientUid = getuid();
  id.ops().DecideImpersonation();
  ASSERT_TRUE(id.ImpersonationEnabled);

  NoActingUserAfter reset;
  TyrnCUserInfo caller("u2001", 2001, {2001}, true);
  EXPECT_EQ(id.ops().SetThreadUser(&caller), 0);
  EXPECT_EQ(ThreadUserInfo()->userID, 2001u);

  fsys::remove(proxy_ + "/" + ProcessUser());
  clock.AdvanceSeconds(kImpersonationRecheckSeconds);
  EXPECT_EQ(id.ops().SetThreadUser(&caller), 0);  // not checked again yet
  InstallThreadUser(3001, {}, kNoEgid);
  clock.AdvanceSeconds(1);
  EXPECT_EQ(id.ops().SetThreadUser(&caller), -13);
  EXPECT_EQ(ThreadUserInfo()->userID, 3001u);  // unchanged
  EXPECT_FALSE(id.ImpersonationEnabled);
  // Later impersonated calls act as the client's own user.
  EXPECT_EQ(id.ops().SetThreadUser(&caller), 0);
  EXPECT_EQ(ThreadUserInfo()->userID, getuid());
  Clock::SetForTesting(nullptr);
}

// The same with clients made as a program makes them: a secure cluster's
// client is made after the other one and must not open it up.
TEST_F(ProxyHome, ClientsOfASecureAndAPlainClusterDecideApart) {
  Security::GetSecurityInstance()->clusterOptions().SetClusterOption("sec2", "secure", "true");
  FenClient plain("plain2");
  FenClient secure("sec2");
  EXPECT_FALSE(plain.impersonationEnabled());
  EXPECT_TRUE(secure.impersonationEnabled());

  NoActingUserAfter reset;
  TyrnCUserInfo caller("u2001", 2001, {2001, 2002}, true);
  ASSERT_EQ(apiCommonSetThreadUser(&secure, &caller), 0);
  EXPECT_EQ(secure.GetThreadLocalUserId(), 2001u);
  ASSERT_EQ(apiCommonSetThreadUser(&plain, &caller), 0);
  EXPECT_EQ(plain.GetThreadLocalUserId(), plain.defaultUid());
}

// What the request log of a server would show: each thread's requests carry
// the user that its caller installed.
TEST_F(ProxyHome, EachThreadsRequestsCarryItsInstalledUser) {
  Security::GetSecurityInstance()->clusterOptions().SetClusterOption("sec3", "secure", "true");
  FenClient client("sec3");
  std::vector<TyrnCUserInfo> callers = {{"a", 1001, {1001, 1002}, true},
                                        {"b", 2001, {2001}, true},
                                        {"c", 3001, {3001, 7}, true},
                                        {"d", 4001, {4001}, false}};  // acts as the client
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, caller = callers[t % callers.size()]]() mutable {
      if (apiCommonSetThreadUser(&client, &caller) != 0) bad++;
      uint32_t wantUid = caller.impersonatedUser ? caller.uid : client.defaultUid();
      for (int i = 0; i < 500; i++) {
        CredentialsMsg creds;
        if (client.AddCredentials(&creds, nullptr, nullptr) != 0 || creds.uid() != wantUid) bad++;
        if (caller.impersonatedUser &&
            std::vector<uint32_t>(creds.gids().begin(), creds.gids().end()) != caller.gids) {
          bad++;
        }
      }
      FenClient::RestoreThreadLocalUserInfo(std::nullopt);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(UserValidForOperation, NeedsNoCheckForTheClientsOwnUid) {
  TestIdentity id;
  id.PerformImpersonationCheck = true;
  EXPECT_TRUE(id.ops().UserValidForOperation(500, nullptr));
  EXPECT_FALSE(id.ops().UserValidForOperation(2001, nullptr));
  id.PerformImpersonationCheck = false;
  EXPECT_TRUE(id.ops().UserValidForOperation(2001, nullptr));
}

TEST(SetThreadUser, InstallsTheClientForACallerNotImpersonated) {
  NoActingUserAfter reset;
  TestIdentity id;
  id.ImpersonationEnabled = true;
  TyrnCUserInfo caller("u2001", 2001, {2001}, false);
  EXPECT_EQ(id.ops().SetThreadUser(&caller), 0);
  EXPECT_EQ(ThreadUserInfo()->userID, 500u);
  EXPECT_EQ(id.ops().SetThreadUser(nullptr), 0);
  EXPECT_EQ(ThreadUserInfo()->userID, 500u);
}

}  // namespace
}  // namespace tyrn::fs
