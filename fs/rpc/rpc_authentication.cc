#include "fs/rpc/rpc_authentication.h"

#include <cstring>

#include "fs/common/error_text.h"
#include "fs/common/security/security.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_trace.h"
#include "fs/rpc/slab_group.h"

namespace tyrn::fs {

namespace {

constinit SlabGroupTable<AuthenticationWA> authenticationWASlab{"AuthenticationWA"};

constexpr int kWrongChallengeResponse = EACCES;

void LogFailure(RpcBinding* b, int err) {
  uint32_t ip = b->LowestPeerIp();
  RpcLog("Authentication to %d.%d.%d.%d:%d failed with %d\n", IpByte(ip, 0), IpByte(ip, 1),
         IpByte(ip, 2), IpByte(ip, 3), b->port_, err);
}

}  // namespace

void RpcAuthentication::EnsureSlabs(int serverId) { authenticationWASlab.EnsureSlab(serverId); }

void RpcAuthentication::StartAuthentication(RpcBinding* b, RpcBinding::Connection* conn) {
  const int serverId = static_cast<int>(b->serverId_);
  AuthenticationWA* wa = authenticationWASlab.MySlab(serverId)->Alloc();
  wa->binding = b;
  wa->conn = conn;
  wa->epoch = b->epoch_;
  wa->connId = conn->myConnId_;
  wa->request.Clear();
  wa->response.Clear();
  wa->request.set_challenge(Security::GenerateRandomNumber());

  RpcWorkArea* w = &wa->rpcWA;
  w->iovlen = 0;
  w->iov = nullptr;
  w->relCB_ = nullptr;
  w->doneCB_ = ConnectionAuthenticated;
  w->cbarg_ = wa;
  w->requestMsg = &wa->request;
  w->replyMsg = &wa->response;
  w->serializedMsg = nullptr;
  w->serializedMsgLen = 0;
  w->envCB = nullptr;
  w->iovSetupCB = nullptr;
  w->programId = SecureServerProgramId;
  w->procedureId = ChallengeResponseProc;
  w->sendfileFd_ = -1;
  w->sendfileBaseAddr_ = nullptr;
  w->callBinding = b;
  w->iid_ = b->iid_;
  w->serverId_ = b->serverId_;
  w->srcCpuQid_ = static_cast<uint16_t>(GlobalDispatch::GetRPCQid(serverId));
  w->wasRemembered_ = false;
  w->isAuthRequest_ = true;
  w->encryptMsg_ = true;
  w->timeoutMillis_ = static_cast<uint64_t>(RpcBinding::timeoutSeconds_.load()) * 1000;
  b->NewCall(w);
}

int RpcAuthentication::GetAuthenticationMessageError(const AuthenticationReq& req,
                                                     const AuthenticationResp& resp) {
  if (!resp.has_status()) return EINVAL;
  if (resp.status() != 0) return ServerStatus(resp.status());
  if (!resp.has_challengeresponse() || !resp.has_sessionkey()) return EINVAL;
  // A key of another length seals nothing, and as the shortest it would
  // stay the binding's key for good.
  if (resp.sessionkey().key().size() != Security::kKeyLen) return EINVAL;
  // The challenge wraps: all ones is answered with zero.
  if (resp.challengeresponse() != req.challenge() + 1) return kWrongChallengeResponse;
  return 0;
}

bool RpcAuthentication::IsSmallerKey(const Key& a, const Key& b) {
  const std::string& x = a.key();
  const std::string& y = b.key();
  if (x.size() != y.size()) return x.size() < y.size();
  return std::memcmp(x.data(), y.data(), x.size()) < 0;
}

void RpcAuthentication::AdoptSessionKey(RpcBinding* b, const Key& offered) {
  Key current;
  if (!b->GetSessionKey(&current)) {
    b->SetSessionKey(&offered);
    b->renewalEra_ = b->rbi()->rpcStartEra() + kRenewalTicks;
    return;
  }
  if (!IsSmallerKey(offered, current)) return;
  // Replaced in one step: callers on other threads always find a key.
  b->SetSessionKey(&offered);
  b->unusedSessionKey_ = std::make_unique<Key>(std::move(current));
}

void RpcAuthentication::ConnectionAuthenticated(void* arg, int err) {
  auto* wa = static_cast<AuthenticationWA*>(arg);
  RpcBinding* b = wa->binding;
  RpcBinding::Connection* conn = wa->conn;
  auto giveBack = [&] { authenticationWASlab.MySlab(static_cast<int>(b->serverId_))->Free(wa); };
  // A reply for an earlier life of the binding, or a late or duplicate one.
  if (b->epoch_ != wa->epoch ||
      (conn->myConnId_ != wa->connId && b->connectState() == RpcBinding::Connected) ||
      conn->connectState_ == RpcBinding::Connected) {
    giveBack();
    return;
  }
  const int trace = RpcTraceLevel(b->iid_, static_cast<int>(b->serverId_));
  if (err == 0) {
    err = GetAuthenticationMessageError(wa->request, wa->response);
    if (err != 0 && trace > 1) LogFailure(b, err);
  }
  if (err == 0) AdoptSessionKey(b, wa->response.sessionkey());
  giveBack();
  if (err != 0) {
    if (trace != 0) LogFailure(b, err);
    for (int i = 0; i < b->numIps(); i++) {
      RpcBinding::Connection* c = b->conn(i);
      if (c->connectState_ == RpcBinding::Authenticating) c->CloseConnection(err, false);
    }
    return;
  }
  if (b->connectState() == RpcBinding::Authenticating) MarkAuthenticated(b, conn);
}

void RpcAuthentication::MarkAuthenticated(RpcBinding* b, RpcBinding::Connection* c) {
  if (RpcTraceLevel(b->iid_, static_cast<int>(b->serverId_)) != 0) {
    uint32_t ip = b->LowestPeerIp();
    RpcLog("Authentication complete for %d.%d.%d.%d:%d\n", IpByte(ip, 0), IpByte(ip, 1),
           IpByte(ip, 2), IpByte(ip, 3), b->port_);
  }
  b->MarkAuthenticated(c);
}

void RpcAuthentication::ChangeSessionKey(RpcBinding* b) {
  if (b->nextSessionKey_ == nullptr) return;
  b->unusedSessionKey_.reset();
  Key current;
  bool had = b->GetSessionKey(&current);
  // Replaced in one step: callers on other threads always find a key.
  b->SetSessionKey(b->nextSessionKey_.get());
  b->prevSessionKey_ = had ? std::make_unique<Key>(std::move(current)) : nullptr;
  b->keyNum_++;
  b->nextSessionKey_.reset();
  b->renewalEra_ = b->rbi()->rpcStartEra() + kRenewalTicks;
}

}  // namespace tyrn::fs
