// The client side of connection authentication: the handshake that a new
// connection of a secure binding runs with the peer's authentication
// program (procedure ChallengeResponseProc), the choice of one session key
// per binding, and session key changes.
//
// Everything here runs on the RPC thread of the binding's instance and
// server. The handshake's work areas come from a slab per server index and
// instance, made by EnsureSlabs when the RPC thread starts.
#pragma once

#include <cstdint>

#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_work_area.h"

namespace tyrn::fs {

inline constexpr uint16_t SecureServerProgramId = 4001;

// One handshake in flight.
struct AuthenticationWA {
  RpcWorkArea rpcWA;
  AuthenticationReq request;
  AuthenticationResp response;
  RpcBinding* binding = nullptr;
  RpcBinding::Connection* conn = nullptr;
  uint32_t epoch = 0;   // the binding's, when the handshake started
  uint32_t connId = 0;  // the connection's, when the handshake started
  AuthenticationWA* next = nullptr;
};

class RpcAuthentication {
 public:
  // A session key may be replaced this long after it was set.
  static constexpr int SessionKeyRenewalTimeSecs = 2;
  // The same in call-timer ticks.
  static constexpr uint64_t kRenewalTicks = SessionKeyRenewalTimeSecs * 10;

  // Makes the calling RPC thread's slab of handshake work areas.
  static void EnsureSlabs(int serverId);

  // Starts the handshake on conn, which has just come up Authenticating.
  static void StartAuthentication(RpcBinding* b, RpcBinding::Connection* conn);
  // Completion of the handshake call; arg is its AuthenticationWA.
  static void ConnectionAuthenticated(void* arg, int err);
  // 0 for a sound reply to `req`; else why it is not (its status, 13 for a
  // wrong challenge response, 22 for a missing part or a session key that
  // is not Security::kKeyLen bytes).
  static int GetAuthenticationMessageError(const AuthenticationReq& req,
                                           const AuthenticationResp& resp);
  // Takes the session key that one connection's handshake agreed: the first
  // becomes the binding's; a later, smaller one replaces it, so that every
  // connection of the binding ends on the smallest key a server handed out.
  static void AdoptSessionKey(RpcBinding* b, const Key& offered);
  // Whether a is ordered before b: shorter first, then by unsigned bytes.
  static bool IsSmallerKey(const Key& a, const Key& b);
  // The binding's handshake is complete: its waiting connections and calls go.
  static void MarkAuthenticated(RpcBinding* b, RpcBinding::Connection* c);
  // Moves the binding to its proposed session key, keeping the current one
  // as the previous key; nothing without a proposal.
  static void ChangeSessionKey(RpcBinding* b);
};

}  // namespace tyrn::fs
