#include "fs/client/fileclient/cc/support/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "tests/client/client_fixture.h"
#include "tests/csupport/support_fixture.h"

namespace tyrn::fs::testing {
namespace {

class RegistryTest : public SupportTest {
 protected:
  void TearDown() override {
    g_honorDisconnect = false;
    SupportTest::TearDown();
  }
  FCClusterConfEntry* Entry(standin::Cluster* c) { return ccp.load()->LookupCluster(c->name()); }
  // A host and port that the clusters file lists for `c`.
  std::pair<std::string, uint16_t> Server(standin::Cluster* c) {
    standin::Node& n = c->locationServer(0);
    return {n.address(), static_cast<uint16_t>(n.port())};
  }
};

TEST_F(RegistryTest, ConnectsToOneClusterShareAClientAndCountTheirHandles) {
  standin::Cluster* c = AddCluster();
  FenClient* a = Connect(c);
  FenClient* b = Connect(c);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->numConnected_, 2u);
  EXPECT_EQ(Entry(c)->client_.load(), a);
  ReleaseClient(a);
  EXPECT_FALSE(a->disconnected_);
  ReleaseClient(a);
  EXPECT_EQ(a->numConnected_, 0u);
  EXPECT_TRUE(a->disconnected_);
  RetainClient(a);
  RetainClient(a);  // the fixture's two releases
}

TEST_F(RegistryTest, NamesThatFindNoClusterFail) {
  int err = 0;
  EXPECT_EQ(GetFenClient("", &err), nullptr);
  EXPECT_EQ(err, 22);
  EXPECT_EQ(GetFenClient(nullptr, &err), nullptr);
  EXPECT_EQ(err, 22);
  EXPECT_EQ(GetFenClient("no-such-cluster", &err), nullptr);
  EXPECT_EQ(err, 2);
  EXPECT_EQ(GetClient(nullptr, false, &err), nullptr);
  EXPECT_EQ(AddClient(nullptr), -1);
  EXPECT_EQ(RemoveAndPurgeClient(nullptr), -1);
}

TEST_F(RegistryTest, PathsAndUrisConnectTheClusterTheyName) {
  standin::Cluster* c = AddCluster();
  FenClient* byName = Connect(c);
  const std::string name = c->name();
  EXPECT_EQ(Keep(connectPath(("/tyrn/" + name + "/a").c_str())), byName);
  EXPECT_EQ(Keep(connectPath(("tyrnfs:///tyrn/" + name + "/a").c_str())), byName);
  EXPECT_EQ(Keep(connectPath(("tyrnfs:/tyrn/" + name + "/a").c_str())), byName);
  auto [host, port] = Server(c);
  EXPECT_EQ(Keep(connectPath(("tyrnfs://" + host + ":" + std::to_string(port) + "/a").c_str())),
            byName);
  EXPECT_EQ(Keep(connectCluster(host.c_str(), port, false)), byName);
  EXPECT_EQ(connectPath(("hdfs://" + host + "/a").c_str()), nullptr);
  errno = 0;
  EXPECT_EQ(connectPath(""), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(RegistryTest, AUriWithoutAPortUsesTheDefaultPort) {
  // No server listens on the default port of loopback: the entry that is
  // added for it names that port, and its client cannot be made.
  DisableHardMount(true);
  ClockPump pump;
  for (const char* uri : {"tyrnfs://127.0.0.9/a", "tyrnfs://127.0.0.9:0/a"}) {
    EXPECT_EQ(connectPath(uri), nullptr) << uri;
  }
  FCClusterConfEntry* e = ccp.load()->LookupCluster("127.0.0.9", kDefaultLocationPort);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->servers.size(), 1u);
  DisableHardMount(false);
}

TEST_F(RegistryTest, ANewInstanceIsNotShared) {
  standin::Cluster* c = AddCluster();
  FenClient* shared = Connect(c);
  auto [host, port] = Server(c);
  FenClient* own = Keep(connectCluster(host.c_str(), port, true));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, shared);
  EXPECT_EQ(Entry(c)->client_.load(), shared);
  EXPECT_EQ(RemoveAndPurgeClient(own), 0);
  clients_.pop_back();
  EXPECT_EQ(Entry(c)->client_.load(), shared);
}

TEST_F(RegistryTest, TheCleanerDowngradesFirstAndDestroysLater) {
  standin::Cluster* c = AddCluster();
  g_honorDisconnect = true;
  FenClient* a = connectCluster(c->name().c_str());
  ASSERT_NE(a, nullptr);
  a->cidCache().hardMount_ = 1;
  ReleaseClient(a);
  const uint64_t t0 = a->disconnectedTime_;
  EXPECT_EQ(CleanStaleClientsPass(t0 + kHardMountIdleMillis), 0);
  EXPECT_TRUE(a->cidCache().isHardMount());
  EXPECT_EQ(CleanStaleClientsPass(t0 + kHardMountIdleMillis + 1), 0);
  EXPECT_FALSE(a->cidCache().isHardMount());
  EXPECT_EQ(Entry(c)->client_.load(), a);
  EXPECT_EQ(CleanStaleClientsPass(t0 + kDestroyIdleMillis + 1), 1);
  // The entry no longer holds the destroyed client: the next connect makes
  // a new one.
  EXPECT_EQ(Entry(c)->client_.load(), nullptr);
  FenClient* b = Connect(c);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->numConnected_, 1u);
}

TEST_F(RegistryTest, AMarkedClientIsNotHandedOutAgain) {
  standin::Cluster* c = AddCluster();
  g_honorDisconnect = true;
  FenClient* a = Keep(connectCluster(c->name().c_str()));
  ReleaseClient(a);
  FenClient* b = Connect(c);
  EXPECT_NE(a, b);
  EXPECT_EQ(Entry(c)->client_.load(), b);
  RetainClient(a);
}

TEST_F(RegistryTest, HandedOutClientsAreNotCleaned) {
  standin::Cluster* c = AddCluster();
  g_honorDisconnect = true;
  FenClient* a = Connect(c);
  EXPECT_EQ(CleanStaleClientsPass(a->disconnectedTime_ + kDestroyIdleMillis * 100), 0);
  EXPECT_EQ(Entry(c)->client_.load(), a);
}

TEST_F(RegistryTest, ConnectsRacingTheCleanerNeverGetADestroyedClient) {
  standin::Cluster* c = AddCluster();
  const std::string name = c->name();
  g_honorDisconnect = true;
  std::atomic<bool> stop{false};
  constexpr uint64_t kLongAfter = uint64_t{1} << 62;
  std::thread cleaner([&] {
    while (!stop) CleanStaleClientsPass(kLongAfter);
  });
  std::vector<std::thread> users;
  for (int t = 0; t < 4; t++) {
    users.emplace_back([&] {
      for (int i = 0; i < 25; i++) {
        FenClient* x = connectCluster(name.c_str());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->clusterName(), name);
        ReleaseClient(x);
      }
    });
  }
  for (auto& u : users) u.join();
  stop = true;
  cleaner.join();
  // The first pass may only take a hard mount away.
  CleanStaleClientsPass(kLongAfter);
  CleanStaleClientsPass(kLongAfter);
  EXPECT_EQ(Entry(c)->client_.load(), nullptr);
}

}  // namespace
}  // namespace tyrn::fs::testing
