#include "standin/cluster/cluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tests/standin/raw_client.h"

namespace tyrn::fs::standin {
namespace {

constexpr uint32_t kTestProgram = 667;

// A started cluster whose nodes echo procedure 1 of the test program.
std::unique_ptr<Cluster> Started(int nodes, bool secure) {
  ClusterOptions o;
  o.nodes = nodes;
  o.secure = secure;
  auto c = std::make_unique<Cluster>(o);
  std::string error;
  EXPECT_TRUE(c->Start(&error)) << error;
  c->Handle(kTestProgram, 1, [](const Request& req, auto r) { r->ReplyBytes(req.message); });
  return c;
}

TEST(StandinCluster, NodesTakeLoopbackAddressesAndTheirOwnPorts) {
  ClusterOptions o;
  o.nodes = 3;
  o.local = true;
  Cluster c(o);
  std::string error;
  ASSERT_TRUE(c.Start(&error)) << error;
  EXPECT_EQ(c.node(0).address(), "127.0.0.1");
  EXPECT_TRUE(c.node(0).local());
  EXPECT_EQ(c.node(1).address(), "127.0.0.2");
  EXPECT_EQ(c.node(2).address(), "127.0.0.3");
  for (int i = 0; i < c.size(); i++) EXPECT_NE(c.node(i).port(), 0);
}

TEST(StandinCluster, SecureClusterTicketFileCarriesAUsableTicket) {
  auto owned = Started(2, true);
  Cluster& c = *owned;
  std::string error;

  char path[] = "/tmp/standin_ticket_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  TicketAndKey t = c.IssueUserTicket(1000, "carol", {1000});
  ASSERT_TRUE(c.WriteTicketFile(path, t, &error)) << error;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  unlink(path);
  std::string cluster;
  TicketAndKey back;
  ASSERT_TRUE(ReadTicketFileLine(c.keyFileKey(), line, &cluster, &back));
  EXPECT_EQ(cluster, "standin");

  auto env = c.Environment(path);
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0].first, "TYRN_KEYFILE_KEY");
  EXPECT_EQ(env[0].second.size(), 64u);
  EXPECT_EQ(env[1].second, path);

  // One ticket opens on every node of the cluster.
  for (int i = 0; i < c.size(); i++) {
    testing::RawClient client(c.node(i));
    ASSERT_TRUE(client.Authenticate(back));
    client.SendSecure(kTestProgram, 1, "hi");
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, "hi");
  }
}

TEST(StandinCluster, RestartedNodeForgetsSessionsAndKeepsItsLog) {
  auto owned = Started(1, true);
  Cluster& c = *owned;
  std::string error;
  TicketAndKey t = c.IssueUserTicket(1000, "dave", {});
  std::string key;
  {
    testing::RawClient client(c.node(0));
    ASSERT_TRUE(client.Authenticate(t));
    key = client.sessionKey();
  }
  uint16_t port = c.node(0).port();
  ASSERT_TRUE(c.RestartNode(0, &error)) << error;
  EXPECT_NE(c.node(0).port(), port);
  testing::RawClient client(c.node(0));
  ASSERT_TRUE(client.Authenticate(t));
  EXPECT_NE(client.sessionKey(), key);
  EXPECT_EQ(c.node(0).log().CountOf(4001, 1), 2);
}

}  // namespace
}  // namespace tyrn::fs::standin
