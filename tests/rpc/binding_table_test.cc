// Finding, sharing and recycling bindings.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fs/common/clock.h"
#include "fs/proto/rpcheader.pb.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"

namespace tyrn::fs {
namespace {

constexpr uint32_t A = 0x0A000101, B = 0x0A000102, C = 0x0A000103;

RpcBinding* Get(std::initializer_list<uint32_t> ips, uint16_t port, uint16_t listenPort = 100,
                uint32_t natIp = 0, int serverId = 2) {
  std::vector<uint32_t> v(ips);
  return RpcBinding::GetBindingTo(static_cast<int>(v.size()), v.data(), port, listenPort, natIp,
                                  false, nullptr, 1, false, false, serverId);
}

// The binding table lives for the process, so each test, and each repeat of
// it, works on a port that no other test has used.
class BindingTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static uint16_t next = 4000;
    port_ = next++;
  }
  uint16_t port_ = 0;
};

TEST_F(BindingTableTest, AddressesAreSharedAndGrowUpToWhatIsGiven) {
  RpcBinding* b = Get({A, B, A}, port_);
  ASSERT_EQ(b->numIps(), 2);
  EXPECT_EQ(b->conn(0)->ip_, A);
  EXPECT_EQ(b->conn(1)->ip_, B);
  EXPECT_EQ(Get({B}, port_), b);
  EXPECT_EQ(Get({C, A}, port_), b);
  EXPECT_EQ(b->numIps(), 2);
  EXPECT_EQ(Get({C, A, B}, port_), b);
  ASSERT_EQ(b->numIps(), 3);
  EXPECT_EQ(b->conn(2)->ip_, C);
}

TEST_F(BindingTableTest, ListenPortAndNatAddressArePartOfTheIdentity) {
  RpcBinding* b = Get({A}, port_);
  EXPECT_NE(Get({A}, port_, 101), b);
  EXPECT_NE(Get({A}, port_, 100, C), b);
  EXPECT_EQ(Get({A}, port_), b);
}

TEST_F(BindingTableTest, PlainHostMakesPlainBindings) {
  RpcBinding* b = Get({A}, port_);
  EXPECT_EQ(b->secure_, 0);
  EXPECT_EQ(b->connectState(), RpcBinding::Disconnect);
}

TEST_F(BindingTableTest, UnusableBindingsAreRecycledAfter900Seconds) {
  // Server 3 is this test's own: nobody else queues unusable bindings there.
  RpcBindingInstance* r = GetBindingInstance(0, 3);
  RpcBinding* b = Get({C}, port_, 100, 0, 3);
  b->SetUnusable(false);
  EXPECT_EQ(Get({C}, port_, 100, 0, 3) == b, false);  // out of the well-known table
  int active = r->activeCount();
  int avail = r->availCount();
  uint64_t since = b->epoch_;
  r->RecycleUnusables(since + 900);
  EXPECT_EQ(r->availCount(), avail);
  r->RecycleUnusables(since + 901);
  EXPECT_EQ(r->availCount(), avail + 1);
  EXPECT_EQ(r->activeCount(), active - 1);
}

TEST(SubnetTest, EntriesParseAsPrefixAndShift) {
  uint32_t prefix[4];
  uint8_t shift[4];
  ASSERT_EQ(RpcServer::ExtractSubnets("10.1/16", prefix, shift, 4), 1);
  uint32_t p1 = prefix[0];
  ASSERT_EQ(RpcServer::ExtractSubnets("10.1.0.0/16", prefix, shift, 4), 1);
  EXPECT_EQ(prefix[0], p1);
  EXPECT_TRUE(RpcServer::IpInGivenSubnets(0x0A01FF01, prefix, shift, 4));
  EXPECT_FALSE(RpcServer::IpInGivenSubnets(0x0A02FF01, prefix, shift, 4));
  EXPECT_EQ(RpcServer::ExtractSubnets("10.1.0.0/16,10.2.0.0,10.3.0.0/8", prefix, shift, 4), 1);
  EXPECT_EQ(RpcServer::ExtractSubnets("10.1.0.0/40", prefix, shift, 4), 0);
  ASSERT_EQ(RpcServer::ExtractSubnets("0.0.0.0/0", prefix, shift, 4), 1);
  EXPECT_TRUE(RpcServer::IpInGivenSubnets(0xC0A80101, prefix, shift, 4));
}

}  // namespace
}  // namespace tyrn::fs

namespace tyrn::fs {
namespace {

TEST_F(BindingTableTest, SecureCallerNeverAdoptsAPlainPeersBinding) {
  constexpr uint32_t D = 0x0A000104;
  RpcBinding* advertised =
      RpcBinding::GetBindingTo(1, &D, port_, 100, 0, true, nullptr, 1, false, false, 2);
  ASSERT_TRUE(advertised->anon_.load());
  RpcBinding* secure =
      RpcBinding::GetBindingTo(1, &D, port_, 100, 0, false, nullptr, 1, false, true, 2);
  EXPECT_NE(secure, advertised);
  EXPECT_EQ(secure->secure_, 1);
  EXPECT_TRUE(advertised->anon_.load());
  // A plain caller does adopt it, as plain clusters always have.
  constexpr uint32_t E = 0x0A000105;
  RpcBinding* other =
      RpcBinding::GetBindingTo(1, &E, port_, 100, 0, true, nullptr, 1, false, false, 2);
  EXPECT_EQ(Get({E}, port_), other);
  EXPECT_FALSE(other->anon_.load());
}

// A peer whose ticket was not opened may advertise a server's address
// beside its own: it gets a binding of its own, and the server's secure
// binding keeps its addresses. Once the ticket is opened, it joins.
TEST_F(BindingTableTest, OnlyAnOpenedTicketAddsAnAddressToASecureBinding) {
  constexpr uint32_t F = 0x0A000106;
  RpcBinding* secure =
      RpcBinding::GetBindingTo(1, &F, port_, 100, 0, false, nullptr, 1, false, true, 2);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  RpcHeader hdr;
  hdr.set_port(port_);
  hdr.add_ipaddr(0);  // a socket pair's peer address reads as 0
  hdr.add_ipaddr(F);
  for (bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "opened" : "not opened");
    RpcBinding::Connection* c =
        RpcBinding::FindExistingOrCreateAnon(&hdr, sv[0], 100, 1, 2, opened);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->binding_ == secure, opened);
    EXPECT_EQ(secure->numIps(), opened ? 2 : 1);
    c->binding_->RemoveConnectionFromSocketTab(c);
    if (!opened) c->binding_->SetUnusable(false);  // recycled in time, as a closed one is
  }
  close(sv[0]);
  close(sv[1]);
}

TEST_F(BindingTableTest, LowestPeerIpLooksAtTheConnectedSlotsOnly) {
  RpcBinding* b = Get({0x0A000009, 0x0A000003, 0x0A000001}, port_);
  EXPECT_EQ(b->LowestPeerIp(), 0x0A000009u);
  b->ipsConnected_.store(2);
  EXPECT_EQ(b->LowestPeerIp(), 0x0A000003u);
  b->ipsConnected_.store(0);
}

TEST_F(BindingTableTest, SessionKeyIsHandedOutAsACopy) {
  RpcBinding* b = Get({0x0A000007}, port_);
  Key k;
  EXPECT_FALSE(b->GetSessionKey(&k));
  k.set_key(std::string(32, 's'));
  b->SetSessionKey(&k);
  Key copy;
  ASSERT_TRUE(b->GetSessionKey(&copy));
  b->SetSessionKey(nullptr);
  EXPECT_EQ(copy.key(), std::string(32, 's'));
}

TEST_F(BindingTableTest, ClusterConflictNamesTheFirstAddressNotReportedBefore) {
  const uint32_t d = 0x0A000104;
  auto report = [&](std::vector<uint32_t> ips, const char* cluster) {
    ::testing::internal::CaptureStderr();
    RpcBinding::GetBindingTo(static_cast<int>(ips.size()), ips.data(), port_, 100, 0, false,
                             cluster, 1, false, false, 2);
    return ::testing::internal::GetCapturedStderr();
  };
  report({A, B}, "one");
  std::string more = report({A, B, d}, "two");
  EXPECT_NE(more.find("IP address 10.0.1.4 that was not reported"), std::string::npos) << more;
  EXPECT_EQ(more.find("IP address 10.0.1.1 "), std::string::npos) << more;
  std::string same = report({B, A}, "three");
  EXPECT_EQ(same.find("not reported earlier"), std::string::npos) << same;
  EXPECT_NE(same.find("earlier reported as belonging to cluster one"), std::string::npos) << same;
}

}  // namespace
}  // namespace tyrn::fs
