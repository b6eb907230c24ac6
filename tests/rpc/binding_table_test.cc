// Finding, sharing and recycling bindings.
#include <gtest/gtest.h>

#include "fs/common/clock.h"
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

TEST(BindingTableTest, AddressesAreSharedAndGrowUpToWhatIsGiven) {
  RpcBinding* b = Get({A, B, A}, 4001);
  ASSERT_EQ(b->numIps(), 2);
  EXPECT_EQ(b->conn(0)->ip_, A);
  EXPECT_EQ(b->conn(1)->ip_, B);
  EXPECT_EQ(Get({B}, 4001), b);
  EXPECT_EQ(Get({C, A}, 4001), b);
  EXPECT_EQ(b->numIps(), 2);
  EXPECT_EQ(Get({C, A, B}, 4001), b);
  ASSERT_EQ(b->numIps(), 3);
  EXPECT_EQ(b->conn(2)->ip_, C);
}

TEST(BindingTableTest, ListenPortAndNatAddressArePartOfTheIdentity) {
  RpcBinding* b = Get({A}, 4002);
  EXPECT_NE(Get({A}, 4002, 101), b);
  EXPECT_NE(Get({A}, 4002, 100, C), b);
  EXPECT_EQ(Get({A}, 4002), b);
}

TEST(BindingTableTest, PlainHostMakesPlainBindings) {
  RpcBinding* b = Get({A}, 4003);
  EXPECT_EQ(b->secure_, 0);
  EXPECT_EQ(b->connectState(), RpcBinding::Disconnect);
}

TEST(BindingTableTest, UnusableBindingsAreRecycledAfter900Seconds) {
  RpcBindingInstance* r = GetBindingInstance(0, 3);
  RpcBinding* b = Get({C}, 4004, 100, 0, 3);
  int active = r->activeCount();
  int avail = r->availCount();
  b->SetUnusable(false);
  EXPECT_EQ(Get({C}, 4004, 100, 0, 3) == b, false);  // out of the well-known table
  uint64_t since = b->epoch_;
  r->RecycleUnusables(since + 900);
  EXPECT_EQ(r->availCount(), avail);
  r->RecycleUnusables(since + 901);
  EXPECT_EQ(r->availCount(), avail + 1);
  EXPECT_EQ(r->activeCount(), active);  // the new binding took the old one's place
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
