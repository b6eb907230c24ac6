// Who the administration program serves: every peer while the process holds
// no secure binding; afterwards peers that authenticated and callers on this
// host, and no one else. Every peer of these tests is on loopback, which is
// this host; where a test needs a peer from elsewhere, the access rule is
// told that its peer is not on this host and all else stays the engine's.
#include <optional>

#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_server.h"
#include "tests/rpc/admin/admin_fixture.h"
#include "tests/rpc/admin/raw_peer.h"
#include "tests/rpc/admin/secure_peer.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kFarPeer = 0x7F000003;
constexpr uint16_t kAdminProgram = RpcAdminServer::ProgramId;

// The engine's answers, except those the test fixes.
class PartFake final : public RpcAdminAccess {
 public:
  bool ProcessHasSecureBinding() override {
    return secure.value_or(EngineAdminAccess()->ProcessHasSecureBinding());
  }
  bool PeerAuthenticated(const RpcCallContext& ctx) override {
    return EngineAdminAccess()->PeerAuthenticated(ctx);
  }
  bool PeerOnThisHost(const RpcCallContext& ctx, const RpcServer& server) override {
    return onThisHost.value_or(EngineAdminAccess()->PeerOnThisHost(ctx, server));
  }

  std::optional<bool> secure;
  std::optional<bool> onThisHost;
};

// Installs a fake for the scope.
class ScopedAccess {
 public:
  explicit ScopedAccess(RpcAdminAccess* a) { SetRpcAdminAccess(a); }
  ~ScopedAccess() { SetRpcAdminAccess(nullptr); }
};

std::string TraceQuery() {
  RpcTraceRequest req;
  req.set_level(-1);
  return req.SerializeAsString();
}

// The program of the reply a peer got to a trace query: 3001 when it was
// served, 1 when it was refused; 0 when none came.
uint32_t AskFrom(RawPeer* peer, const Key* key, uint64_t sequence) {
  if (!peer->Send(RequestHeader(kAdminProgram, TraceLevelProc, sequence), TraceQuery(), key)) {
    return 0;
  }
  std::optional<Frame> reply = peer->Read(key);
  return reply.has_value() ? reply->hdr.program_proc() >> 16 : 0;
}

uint32_t AskFromFarPeer() {
  RawPeer peer(RawPeer::ConnectFrom(kFarPeer, static_cast<uint16_t>(Engine::Get().port())));
  return AskFrom(&peer, nullptr, 1);
}

TEST(AdminAccessTest, WithoutASecureBindingEveryPeerIsServed) {
  PartFake fake;
  fake.secure = false;
  fake.onThisHost = false;
  ScopedAccess scoped(&fake);
  EXPECT_EQ(AskFromFarPeer(), kAdminProgram);
}

TEST(AdminAccessTest, OnceSecureOnlyAuthenticatedPeersAndThisHostAreServed) {
  SecurePeer server;
  ASSERT_TRUE(server.Connect());
  EXPECT_TRUE(EngineAdminAccess()->ProcessHasSecureBinding());
  {
    PartFake fake;
    fake.onThisHost = false;
    ScopedAccess scoped(&fake);
    // The peer that authenticated is served over its sealed connection; a
    // plain peer from elsewhere is refused.
    EXPECT_EQ(AskFrom(server.peer(), &server.session(), 1), kAdminProgram);
    EXPECT_EQ(AskFromFarPeer(), RpcProgram::ReservedProgramId);
  }
  // Loopback is this host: served with the engine's own answers.
  EXPECT_EQ(AskFromFarPeer(), kAdminProgram);
  RpcTraceResponse resp;
  RpcTraceRequest ask;
  ask.set_level(-1);
  EXPECT_EQ(AdminCall(TraceLevelProc, ask, &resp), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
