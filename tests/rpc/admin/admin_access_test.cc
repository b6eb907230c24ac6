// Who the administration program serves: every peer while the process holds
// no secure binding; afterwards peers that authenticated and callers on this
// host, and no one else. Every peer of these tests is on loopback, which is
// this host; where a test needs a peer from elsewhere, the access rule is
// told that its peer is not on this host and all else stays the engine's.
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "fs/common/security/security.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "tests/rpc/admin/admin_fixture.h"
#include "tests/rpc/admin/raw_peer.h"
#include "tests/support/cipher_hooks.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kFarPeer = 0x7F000003;
constexpr uint32_t kSecureServer = 0x7F000002;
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

// A secure binding to a peer that the test plays with bare sockets: the
// engine connects, authenticates (the stand-in hooks agree a session key at
// once) and sends its call, which the peer answers.
class SecurePeer {
 public:
  SecurePeer() {
    Engine::Get();
    static CipherHooks hooks;
    SetRpcSecurityHooks(&hooks);
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Loopback(kSecureServer, 0);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listenFd_, 4);
    socklen_t len = sizeof sa;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    binding_ = RpcBinding::GetBindingTo(1, &kSecureServer, ntohs(sa.sin_port),
                                        static_cast<uint16_t>(ListenPort[0][0].load()), 0, false,
                                        nullptr, 1, false, true, 0);
    Key serverKey;
    Security::GenerateRandomKey(&serverKey);
    Security::TicketRequest req;
    req.uid = 1000;
    req.expiryTime = Security::NowSeconds() + 86400;
    TicketAndKey tk;
    EXPECT_EQ(Security::GenerateTicketAndKeyUsingServerKey(ServerKey, serverKey, req, &tk), 0);
    binding_->SetTicketAndKey(tk);
    userKey_ = tk.userkey();
  }
  ~SecurePeer() { close(listenFd_); }

  // Lets the engine call once, answers the call and keeps the connection.
  // The calling thread is bounded by the peer's read time-out only when the
  // engine's frame came; a call that never leaves would block it.
  bool Connect() {
    int err = -1;
    std::thread caller([&] { err = Echo(binding_, "hello", nullptr); });
    BoundReads(listenFd_);
    int fd = accept(listenFd_, nullptr, nullptr);
    peer_ = std::make_unique<RawPeer>(fd);
    // The engine agrees the session key once it is connected.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPeerTimeoutSec);
    bool keyed = false;
    while (fd >= 0 && !(keyed = binding_->GetSessionKey(&session_)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool answered = false;
    if (keyed) {
      // The first call carries the ticket and is sealed with its user key.
      if (std::optional<Frame> call = peer_->Read(&userKey_); call.has_value()) {
        RpcHeader reply = call->hdr;
        reply.set_request(false);
        answered = peer_->Send(reply, call->msg, &session_);
      }
    }
    caller.join();
    return answered && err == 0;
  }

  RawPeer* peer() { return peer_.get(); }
  const Key& session() const { return session_; }

 private:
  int listenFd_;
  RpcBinding* binding_;
  std::unique_ptr<RawPeer> peer_;
  Key userKey_;
  Key session_;
};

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
