// The administration program of the engine under test, called over
// loopback: the trace level, connection listings and their cache, refused
// requests and the removal of a peer address.
#include <cerrno>
#include <memory>
#include <string>

#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "standin/cluster/cluster.h"
#include "tests/rpc/admin/admin_fixture.h"
#include "tests/rpc/admin/raw_peer.h"

namespace tyrn::fs::testing {
namespace {

// Call-timer ticks that carry the clock past the listing's cache time.
constexpr int kTicksPastCache =
    static_cast<int>(RpcAdminServer::ListingCacheMillis / RpcBindingInstance::TickMillis) + 1;
constexpr uint32_t kUnusedHost = 0x0A010203;  // 10.1.2.3

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both halves of a loopback connection exist before anything is listed.
    ASSERT_EQ(Echo(Engine::Get().Self(), "up", nullptr), 0);
  }
  void TearDown() override { ExpireListing(); }

  static void ExpireListing() {
    Engine::Get().AdvanceTicks(kTicksPastCache);
    RpcTraceRequest ask;
    ask.set_level(-1);
    RpcTraceResponse ignored;
    AdminCall(TraceLevelProc, ask, &ignored);  // one more pass of the RPC thread
  }

  static QueryBindingsResponse Query(int host, int start) {
    QueryBindingsRequest req;
    if (host != 0) req.set_host(host);
    if (start != 0) req.set_start(start);
    QueryBindingsResponse resp;
    EXPECT_EQ(AdminCall(QueryBindingProc, req, &resp), 0);
    return resp;
  }
};

TEST_F(AdminTest, TraceLevelIsReadAndSetThroughItsLowBits) {
  struct Case {
    bool hasLevel;
    int level;
    int expected;
  };
  const Case cases[] = {
      {true, 3, 3},           {true, -1, 3},  // negative only reads
      {true, 0x10005, 5},     {false, 0, 0},  // absent switches tracing off
      {true, 0x3FFF, 0x3FFF}, {true, 0, 0},
  };
  for (const Case& c : cases) {
    RpcTraceRequest req;
    if (c.hasLevel) req.set_level(c.level);
    RpcTraceResponse resp;
    ASSERT_EQ(AdminCall(TraceLevelProc, req, &resp), 0);
    EXPECT_EQ(resp.status(), 0);
    EXPECT_EQ(resp.level(), c.expected) << c.level;
    EXPECT_EQ(GetServer(0, 0)->trace(), c.expected);
  }
}

TEST_F(AdminTest, RequestsThatDoNotParseGetInvalidArgument) {
  const RawBytes truncated(std::string("\x08", 1));  // a varint cut short
  RpcTraceResponse trace;
  ASSERT_EQ(AdminCall(TraceLevelProc, truncated, &trace), 0);
  EXPECT_EQ(trace.status(), EINVAL);
  EXPECT_FALSE(trace.has_level());
  QueryBindingsResponse query;
  ASSERT_EQ(AdminCall(QueryBindingProc, truncated, &query), 0);
  EXPECT_EQ(query.status(), EINVAL);
  RemoveBindingResponse removal;
  ASSERT_EQ(AdminCall(RemoveIpFromBindingProc, truncated, &removal), 0);
  EXPECT_EQ(removal.status(), EINVAL);
  // The host of a removal is required.
  removal.Clear();
  ASSERT_EQ(AdminCall(RemoveIpFromBindingProc, RawBytes(""), &removal), 0);
  EXPECT_EQ(removal.status(), EINVAL);
}

TEST_F(AdminTest, UnknownProcedureIsRejectedAndLogged) {
  ::testing::internal::CaptureStderr();
  RpcTraceResponse resp;
  EXPECT_EQ(AdminCall(4, RpcTraceRequest(), &resp), ENOSYS);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("rpcadmin: Got a request for proc 4\n"),
            std::string::npos);
}

TEST_F(AdminTest, ListingShowsBothHalvesOfTheLoopbackConnection) {
  QueryBindingsResponse all = Query(0, 0);
  ASSERT_EQ(all.status(), 0);
  EXPECT_FALSE(all.hasmore());
  EXPECT_FALSE(all.has_start());
  const RpcConnectionInfo* out = nullptr;
  const RpcConnectionInfo* in = nullptr;
  for (const RpcConnectionInfo& c : all.connections()) {
    EXPECT_TRUE(c.has_binding() && c.has_ip() && c.has_port() && c.has_sock() && c.has_state() &&
                c.has_wkconnection() && c.has_anon() && c.has_onc() && c.has_writenotifyenabled() &&
                c.has_readnotifydisabled() && c.has_vmspliceenabled());
    if (static_cast<uint32_t>(c.ip()) != kLoopback) continue;
    if (!c.anon() && c.port() == Engine::Get().port()) out = &c;
    if (c.anon()) in = &c;
  }
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(out->binding(), reinterpret_cast<uint64_t>(Engine::Get().Self()));
  EXPECT_TRUE(out->wkconnection());
  EXPECT_EQ(out->state(), RpcBinding::Connected);
  EXPECT_GE(out->sock(), 0);
  EXPECT_NE(in->binding(), out->binding());
  EXPECT_EQ(in->state(), RpcBinding::Connected);
}

TEST_F(AdminTest, ListingNamesTheConnectionToAStandInNode) {
  standin::ClusterOptions options;
  options.nodes = 1;
  options.clock = &Engine::Get().clock();
  standin::Cluster cluster(options);
  std::string error;
  ASSERT_TRUE(cluster.Start(&error)) << error;
  standin::Node& node = cluster.node(0);
  node.Handle(kEchoProgram, kEcho,
              [](const standin::Request& r, const std::shared_ptr<standin::Responder>& out) {
                out->ReplyBytes(r.message, r.data);
              });
  const uint32_t ip = node.addressNumber();
  RpcBinding* b =
      RpcBinding::GetBindingTo(1, &ip, node.port(), static_cast<uint16_t>(Engine::Get().port()), 0,
                               false, nullptr, 1, false, false, 0);
  ASSERT_EQ(Echo(b, "node", nullptr), 0);
  QueryBindingsResponse listed = Query(static_cast<int>(ip), 0);
  ASSERT_EQ(listed.status(), 0);
  // Other tests may hold connections to this address on other ports.
  const RpcConnectionInfo* found = nullptr;
  for (const RpcConnectionInfo& c : listed.connections()) {
    if (c.port() == node.port()) {
      EXPECT_EQ(found, nullptr) << "listed twice";
      found = &c;
    }
  }
  ASSERT_NE(found, nullptr);
  const RpcConnectionInfo& c = *found;
  EXPECT_EQ(c.binding(), reinterpret_cast<uint64_t>(b));
  EXPECT_EQ(static_cast<uint32_t>(c.ip()), ip);
  EXPECT_EQ(c.port(), node.port());
  EXPECT_EQ(c.state(), RpcBinding::Connected);
  EXPECT_TRUE(c.wkconnection());
  EXPECT_FALSE(c.anon());
}

TEST_F(AdminTest, ListingForAHostListsOnlyItsBindings) {
  QueryBindingsResponse none = Query(static_cast<int>(kUnusedHost), 0);
  EXPECT_EQ(none.status(), 0);
  EXPECT_EQ(none.connections_size(), 0);
  ExpireListing();
  QueryBindingsResponse loop = Query(static_cast<int>(kLoopback), 0);
  EXPECT_EQ(loop.status(), 0);
  EXPECT_GE(loop.connections_size(), 2);
  EXPECT_EQ(loop.connections_size(), Query(0, 1).connections_size() + 1)
      << "a continuation pages through the same cached listing";
}

TEST_F(AdminTest, ListingIsCachedUntilItsTimerFires) {
  // Idle: a continuation has nothing to page through.
  EXPECT_EQ(Query(0, 1).status(), EINVAL);
  QueryBindingsResponse first = Query(0, 0);
  ASSERT_EQ(first.status(), 0);
  ASSERT_GE(first.connections_size(), 2);
  // Cached: no new listing, continuations served, a negative start refused.
  EXPECT_EQ(Query(0, 0).status(), EAGAIN);
  QueryBindingsResponse rest = Query(0, 1);
  EXPECT_EQ(rest.status(), 0);
  ASSERT_EQ(rest.connections_size(), first.connections_size() - 1);
  EXPECT_EQ(rest.connections(0).binding(), first.connections(1).binding());
  QueryBindingsResponse beyond = Query(0, first.connections_size());
  EXPECT_EQ(beyond.status(), 0);
  EXPECT_EQ(beyond.connections_size(), 0);
  EXPECT_FALSE(beyond.hasmore());
  EXPECT_EQ(Query(0, -5).status(), EINVAL);
  // Back to idle once the timer fired.
  ExpireListing();
  EXPECT_EQ(Query(0, 1).status(), EINVAL);
  EXPECT_EQ(Query(0, 0).status(), 0);
}

TEST_F(AdminTest, RemovingAnAddressWithoutConnectionsReportsNoEntry) {
  ::testing::internal::CaptureStderr();
  RemoveBindingRequest req;
  req.set_host(static_cast<int>(kUnusedHost));
  RemoveBindingResponse resp;
  ASSERT_EQ(AdminCall(RemoveIpFromBindingProc, req, &resp), 0);
  EXPECT_EQ(resp.status(), ENOENT);
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("rpcadmin: remove connection to 10.1.2.3:0\n"),
      std::string::npos);
  EXPECT_EQ(Echo(Engine::Get().Self(), "still", nullptr), 0);
}

TEST_F(AdminTest, RemovingAnAddressDropsItsConnectionsAndKeepsTheCallers) {
  constexpr uint32_t kPeer = 0x7F000004;
  RawPeer peer(RawPeer::ConnectFrom(kPeer, static_cast<uint16_t>(Engine::Get().port())));
  ASSERT_TRUE(
      peer.Send(RequestHeader(kEchoProgram, kEcho, 1), KeyOf("x").SerializeAsString(), nullptr));
  ASSERT_TRUE(peer.Read(nullptr).has_value());
  RemoveBindingRequest req;
  req.set_host(static_cast<int>(kPeer));
  RemoveBindingResponse resp;
  ASSERT_EQ(AdminCall(RemoveIpFromBindingProc, req, &resp), 0);
  EXPECT_EQ(resp.status(), 0);
  EXPECT_TRUE(peer.Closed());
  EXPECT_EQ(Echo(Engine::Get().Self(), "still", nullptr), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
