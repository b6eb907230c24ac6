#include "fs/rpc/secure_server.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "fs/common/security/security.h"
#include "fs/proto/proto_io.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_authentication.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"
#include "fs/rpc/slab_group.h"
#include "fs/rpc/user_blacklist.h"

namespace tyrn::fs {

namespace {

// At most this many free work areas are kept.
constexpr int kMaxFreeWAs = 316;
constinit SlabGroupTable<SecureServerWA> secureServerWASlab{"SecureServerWA",
                                                            BaseSlab::kMaxFreeBytes / kMaxFreeWAs};

std::atomic<bool> gUidRead{false};

// Whether a renewed ticket is of the user whose ticket opened the binding.
bool SameUser(const RpcBinding* r, const Ticket& renewed) {
  return r->ticketObtained_ != nullptr &&
         r->ticketObtained_->usercreds().uid() == renewed.usercreds().uid();
}

// Whether the binding already agreed its session key with a user other than
// the ticket's. Every connection of a binding is handed that key, so another
// user's handshake on it would obtain it and act as that user.
bool KeyOfAnotherUser(const RpcBinding* r, const Ticket* ticket) {
  Key current;
  return ticket != nullptr && r->ticketObtained_ != nullptr && !SameUser(r, *ticket) &&
         r->GetSessionKey(&current);
}

}  // namespace

uid_t SecureServer::myUid = 0;

SecureServer::SecureServer(RpcServer* rs, int iid)
    : RpcProgram(SecureServerProgramId, GlobalDispatch::GetRPCQid(rs->serverId())),
      rs_(rs),
      iid_(iid) {
  if (!gUidRead.exchange(true)) myUid = getuid();
}

void SecureServer::StartOn(RpcServer* rs) {
  SlabInit(rs->serverId());
  rs->ExportProgram(new SecureServer(rs, rs->iid()), GlobalDispatch::GetRPCQid(rs->serverId()));
}

void SecureServer::SlabInit(int serverId) {
  if (g_Dispatch.GetMyCpuQid() != GlobalDispatch::GetRPCQid(serverId)) return;
  secureServerWASlab.EnsureSlab(serverId);
}

int SecureServer::trace() const { return rs_->trace(); }

SecureServerWA* SecureServer::TakeWA(RpcBinding* r, RpcCallContext* ctx) {
  SecureServerWA* wa = secureServerWASlab.MySlab(rs_->serverId())->Alloc();
  wa->r = r;
  wa->ctx = ctx;
  wa->ss = this;
  wa->rs = rs_;
  wa->iid = iid_;
  return wa;
}

void SecureServer::GiveBack(SecureServerWA* wa) {
  secureServerWASlab.MySlab(wa->rs->serverId())->Free(wa);
}

void SecureServer::ResponseToChallengeSent(void* arg, int /*err*/) {
  auto* wa = static_cast<SecureServerWA*>(arg);
  wa->ss->GiveBack(wa);
}

void SecureServer::Reject(SecureServerWA* wa) {
  wa->r->RejectCall(wa->ctx, RpcBinding::kRejectAuthFailure, false);
  GiveBack(wa);
}

void SecureServer::RequestArrived(RpcBinding* r, RpcCallContext* ctx, uint16_t procedureId,
                                  uint32_t hdrLen, const uint8_t* hdr) {
  switch (procedureId) {
    case ChallengeResponseProc:
      RespondToChallenge(TakeWA(r, ctx), hdrLen, hdr);
      return;
    case RefreshTicketProc:
      RefreshTicket(TakeWA(r, ctx), hdrLen, hdr);
      return;
    default:
      r->RejectCall(ctx);
  }
}

int SecureServer::ValidateTicket(SecureServerWA* wa, const Ticket* ticket, int keyType) {
  RpcBinding* r = wa->r;
  if (ticket == nullptr) {
    // A challenge sealed with a session key carries no ticket to check.
    if (trace() != 0) RpcLog("SecureServer: Challenge without a ticket\n");
    return EINVAL;
  }
  if (UserBlacklist::IsTicketBlacklisted(*ticket)) {
    uint32_t ip = r->LowestPeerIp();
    RpcLog("SecureServer: Ticket from %d.%d.%d.%d:%d for %u has been blacklisted\n", IpByte(ip, 0),
           IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), r->port_, ticket->usercreds().uid());
    return EINVAL;
  }
  r->ticketObtained_ = std::make_unique<Ticket>(*ticket);
  r->allowImpersonation_ = ticket->usercreds().uid() == myUid ||
                           (ticket->has_canuserimpersonate() && ticket->canuserimpersonate()) ||
                           keyType == ClusterKey;
  return 0;
}

void SecureServer::RespondToChallenge(SecureServerWA* wa, uint32_t hdrLen, const uint8_t* hdr) {
  wa->request.Clear();
  wa->response.Clear();
  RpcCallContext* ctx = wa->ctx;
  const bool parsed = ParseMessage(&wa->request, hdr, hdrLen);
  if (!parsed || !wa->request.has_challenge()) {
    if (trace() != 0) {
      RpcLog(parsed ? "SecureServer: Missing challenge in authentication request\n"
                    : "SecureServer: Unable to parse authentication request\n");
    }
    wa->response.set_status(EINVAL);
    Reject(wa);
    return;
  }
  if (KeyOfAnotherUser(wa->r, ctx->ticket.get())) {
    if (trace() != 0) {
      uint32_t ip = wa->r->LowestPeerIp();
      RpcLog(
          "SecureServer: Challenge from %d.%d.%d.%d:%d for uid %u on a binding of another user\n",
          IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), wa->r->port_,
          ctx->ticket->usercreds().uid());
    }
    wa->response.set_status(EINVAL);
    Reject(wa);
    return;
  }
  if (int err = ValidateTicket(wa, ctx->ticket.get(), ctx->keyType); err != 0) {
    wa->response.set_status(err);
    Reject(wa);
    return;
  }
  wa->response.set_status(0);
  wa->response.set_challengeresponse(wa->request.challenge() + 1);
  // Every connection of one peer binding shares one key.
  RpcBinding* r = wa->r;
  Key existing;
  if (r->GetSessionKey(&existing)) {
    *wa->response.mutable_sessionkey() = std::move(existing);
  } else {
    Security::GenerateRandomKey(wa->response.mutable_sessionkey());
    r->SetSessionKey(&wa->response.sessionkey());
    r->renewalEra_ = r->rbi()->rpcStartEra() + RpcAuthentication::kRenewalTicks;
  }
  r->SendReply(ctx, &wa->response, -1, nullptr, 0, nullptr, ResponseToChallengeSent, wa,
               &wa->rpcWA);
}

void SecureServer::RefreshTicket(SecureServerWA* wa, uint32_t hdrLen, const uint8_t* hdr) {
  wa->refreshReq.Clear();
  wa->refreshResp.Clear();
  auto fail = [&](const char* line) {
    if (line != nullptr && trace() != 0) RpcLog("%s", line);
    wa->refreshResp.set_status(EINVAL);
  };
  Ticket ticket;
  ServerKeyType keyType = ServerKey;
  if (!ParseMessage(&wa->refreshReq, hdr, hdrLen)) {
    fail("SecureServer: Unable to parse refreshTicket request\n");
  } else if (!wa->refreshReq.has_encryptedticket()) {
    fail("SecureServer: missing ticket in refreshTicket request\n");
  } else {
    const std::string& sealed = wa->refreshReq.encryptedticket();
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size());
    if (Security::GetTicketKeyType(bytes, &keyType) != 0 ||
        Security::GetSecurityInstance()->DecryptTicket(bytes, &ticket) != 0) {
      fail("SecureServer: unable to decrypt ticket\n");
    } else if (!SameUser(wa->r, ticket)) {
      // A sealed ticket crosses the wire in the clear: presenting one proves
      // nothing about its user, whose key the handshake alone checks.
      if (trace() != 0) {
        RpcLog("SecureServer: refreshTicket for uid %u on a connection of another user\n",
               ticket.usercreds().uid());
      }
      fail(nullptr);
    } else if (ValidateTicket(wa, &ticket, keyType) != 0) {
      fail(nullptr);
    } else {
      uint64_t peer = wa->r->GetPeer();
      uint32_t ip = static_cast<uint32_t>(peer >> 32);
      RpcLog("Secureserver: Updated ticket for %d.%d.%d.%d:%d\n", IpByte(ip, 0), IpByte(ip, 1),
             IpByte(ip, 2), IpByte(ip, 3), static_cast<int>(peer & 0xFFFF));
      wa->refreshResp.set_status(0);
    }
  }
  // Every refresh is answered; only the status tells failure.
  wa->r->SendReply(wa->ctx, &wa->refreshResp, -1, nullptr, 0, nullptr, ResponseToChallengeSent, wa,
                   &wa->rpcWA);
}

}  // namespace tyrn::fs
