// A secure binding of the engine under test to a peer that the test plays
// with bare sockets on 127.0.0.2: the engine connects, authenticates (the
// cipher hooks agree a session key at once) and sends its first call, which
// the peer answers; the test then speaks for the peer on that connection.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "fs/common/security/security.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "tests/rpc/admin/raw_peer.h"
#include "tests/rpc/engine/engine_fixture.h"
#include "tests/support/cipher_hooks.h"

namespace tyrn::fs::testing {

inline constexpr uint32_t kSecureServer = 0x7F000002;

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
  RpcBinding* binding() { return binding_; }
  const Key& session() const { return session_; }

 private:
  int listenFd_;
  RpcBinding* binding_;
  std::unique_ptr<RawPeer> peer_;
  Key userKey_;
  Key session_;
};

}  // namespace tyrn::fs::testing
