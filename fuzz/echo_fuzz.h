// What the engine-level reply fuzzers share: an echo program on the
// stand-in's nodes, bindings of the client's engine to them, and the check
// that a binding still carries a whole call after a bad reply.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_thr.h"
#include "standin/cluster/cluster.h"

namespace tyrn::fs::fuzz {

inline constexpr uint32_t kEchoProgram = 5101;
inline constexpr uint16_t kEcho = 1;
// Tries that a binding gets to come up again after a bad reply.
inline constexpr int kRecoveryTries = 50;
// Per-try call time-out of the fuzzers' engine: a call whose reply went
// astray ends after a few real milliseconds under the clock pump.
inline constexpr int kCallTimeoutSecs = 5;

inline void EchoOn(standin::Cluster& c) {
  c.Handle(kEchoProgram, kEcho,
           [](const standin::Request& r, std::shared_ptr<standin::Responder> resp) {
             resp->ReplyBytes(r.message, r.data);
           });
}

// Starts the client's engine (once) for clients of `clusterName`.
inline void StartEngine(const char* clusterName) {
  if (RpcThr::Initialize(0, clusterName, 0, nullptr, false) <= 0) std::abort();
  RpcBinding::timeoutSeconds_.store(kCallTimeoutSecs);
}

// The engine's binding to node 0 of the cluster.
inline RpcBinding* BindNode0(standin::Cluster& c) {
  standin::Node& n = c.node(0);
  const uint32_t ip = n.addressNumber();
  return RpcBinding::GetBindingTo(1, &ip, n.port(), static_cast<uint16_t>(ListenPort[0][0].load()),
                                  0, false, c.name().c_str(), ServerKey, true, c.secure(), 0);
}

// An echo with data must come back whole; a connection that a bad reply
// closed comes up again on a later try.
inline void CheckEcho(RpcBinding* b) {
  Key req;
  req.set_key("after");
  std::string sent(3000, 'e');
  std::string back(3000, '\0');
  iovec in{sent.data(), sent.size()};
  iovec out{back.data(), back.size()};
  int err = 0;
  for (int i = 0; i < kRecoveryTries; i++) {
    Key resp;
    err = RpcThr::SendRequest(b, kEchoProgram, kEcho, &req, 1, &in, &resp, 1, &out);
    if (err == 0) {
      if (resp.key() != "after" || back != sent) {
        std::fprintf(stderr, "the echo after a bad reply came back changed\n");
        std::abort();
      }
      return;
    }
  }
  std::fprintf(stderr, "the binding never recovered from a bad reply: %d\n", err);
  std::abort();
}

}  // namespace tyrn::fs::fuzz
