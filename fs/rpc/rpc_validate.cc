// Checks of the receiving side: the header's check byte or seal, the
// request's, and replayed requests on encrypted connections.
#include <cstdlib>
#include <cstring>

#include "fs/proto/proto_io.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

constexpr uint32_t kAuthProgram = 4001;
constexpr uint16_t kAuthChallengeProc = 1;

// A ciphertext shorter than its IV and tag holds nothing to open.
bool TooShortToOpen(uint32_t len) { return len < static_cast<uint32_t>(rpcframe::kSealOverhead); }

// Opens `len` sealed bytes into `out`, which has room for len - 32.
bool OpenWith(const Key* key, const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* outLen) {
  RpcSecurityHooks* hooks = GetRpcSecurityHooks();
  if (hooks == nullptr || key == nullptr || TooShortToOpen(len)) return false;
  int n = 0;
  const int room = static_cast<int>(len) - rpcframe::kSealOverhead;
  if (hooks->Open(*key, {in, len}, out, room, &n) != 0) return false;
  *outLen = static_cast<uint32_t>(n);
  return true;
}

bool SameKey(const Key& a, const Key* b) { return b != nullptr && a.key() == b->key(); }

}  // namespace

bool RpcServer::ValidateRpcHeader(RpcCallContext* ctx, int sock) {
  ctx->isAuthRequest = false;
  ctx->authnFailure = false;
  const uint8_t* hdrBytes = ctx->msg + ctx->ticketLen;
  bool knows = false;
  if (!ctx->msgEncrypted) {
    if (ComputeXor(hdrBytes, ctx->hdrLen) != ctx->hdrXor) {
      if (trace() > 1) RpcLog("hdr xor failed\n");
      return false;
    }
    if (!ctx->hdr.ParsePartialFromArray(hdrBytes, ctx->hdrLen)) {
      if (trace() > 1) RpcLog("hdr parse failed\n");
      return false;
    }
  } else {
    RpcSecurityHooks* hooks = GetRpcSecurityHooks();
    uint8_t plain[rpcframe::kMaxHdrLen];
    uint32_t plainLen = 0;
    if (ctx->ticketLen > 0) {
      ctx->ticket = std::make_unique<Ticket>();
      int keyType = 1;
      int e = hooks != nullptr
                  ? hooks->OpenTicket({ctx->msg, ctx->ticketLen}, ctx->ticket.get(), &keyType)
                  : kInvalidTicket;
      auto fail = [&](const char* line) {
        if (trace() > 1) RpcLog(line, sock);
        ctx->authnFailure = true;
        return false;
      };
      if (e != 0) {
        uint32_t ip = RpcBinding::GetPeerIp(sock);
        RpcLog(
            "Unable to decrypt server ticket from %d using server key, ipAddress = "
            "%d.%d.%d.%d Err = %d\n",
            sock, IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), e);
        ctx->ticket.reset();
        ctx->authnFailure = true;
        return false;
      }
      if (!ctx->ticket->has_usercreds()) {
        return fail("Ticket from %d does not have user credentials. Invalid ticket\n");
      }
      if (!ctx->ticket->usercreds().has_uid()) {
        return fail("Ticket from %d does not have uid. Invalid ticket\n");
      }
      if (!ctx->ticket->has_userkey()) {
        return fail("Ticket from %d does not have user key. Invalid ticket\n");
      }
      if (keyType < 0) return fail("Unable to get key type.\n");
      ctx->keyType = keyType;
      if (!OpenWith(&ctx->ticket->userkey(), hdrBytes, ctx->hdrLen, plain, &plainLen)) {
        return fail("Unable to decrypt packet data from %d using user key\n");
      }
      if (!ctx->hdr.ParsePartialFromArray(plain, static_cast<int>(plainLen))) {
        return fail("Unable to parse decrypted hdr from %d\n");
      }
    } else {
      RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
      ctx->conn = c;
      if (c == nullptr) {
        if (trace() > 1) {
          RpcLog("Packet came with session key. However, the connection (%d) is not known\n", sock);
        }
        return false;
      }
      RpcBinding* b = c->binding_;
      Key key;
      knows = b->GetSessionKey(&key);
      if (!knows) {
        TicketAndKey tk;
        if (!b->GetTicketAndKey(&tk) || !tk.has_userkey()) {
          if (trace() > 1) {
            RpcLog(
                "Packet came with session key. However, the session key for %d is not "
                "known\n",
                sock);
          }
          return false;
        }
        key = tk.userkey();
      }
      if (!OpenWith(&key, hdrBytes, ctx->hdrLen, plain, &plainLen)) {
        const Key* other =
            b->nextSessionKey_ != nullptr ? b->nextSessionKey_.get() : b->prevSessionKey_.get();
        if (!OpenWith(other, hdrBytes, ctx->hdrLen, plain, &plainLen)) {
          if (trace() > 1) {
            RpcLog(
                "Unable to decrypt packet data using session key. Packet from %x:%d appears "
                "to be tampered\n",
                c->ip_, b->port_);
          }
          return false;
        }
        if (trace() > 2) {
          RpcLog("Changing session key for %d.%d.%d.%d:%d\n", IpByte(c->ip_, 0), IpByte(c->ip_, 1),
                 IpByte(c->ip_, 2), IpByte(c->ip_, 3), b->port_);
        }
        if (hooks != nullptr) hooks->ChangeSessionKey(b);
      }
      if (!ctx->hdr.ParsePartialFromArray(plain, static_cast<int>(plainLen))) {
        if (trace() > 1) RpcLog("Unable to parse decrypted hdr from %x:%d\n", c->ip_, b->port_);
        return false;
      }
      ctx->knowsSessionKey = knows;
    }
  }
  const RpcHeader& h = ctx->hdr;
  if (!h.has_version() || !h.has_epoch() || !h.has_program_proc() || !h.has_sequence() ||
      !h.has_callid() || !h.has_request() || h.version() != 1) {
    if (trace() > 1) RpcLog("Rpc header is incorrect\n");
    return false;
  }
  if (ctx->msgEncrypted) {
    if (h.request() && (h.program_proc() >> 16) == kAuthProgram &&
        (h.program_proc() & 0xFFFF) == kAuthChallengeProc) {
      ctx->isAuthRequest = true;
    }
    if (ctx->knowsSessionKey && ctx->conn != nullptr) {
      ctx->conn->binding_->MarkAuthenticated(ctx->conn);
    }
  }
  return true;
}

bool RpcServer::ValidateRequest(RpcCallContext* ctx, int sock, uint16_t portTag) {
  ctx->authnFailure = false;
  uint8_t* req = ctx->msg + ctx->ticketLen + ctx->hdrLen;
  if (!ctx->msgEncrypted) {
    if (ComputeXor(req, ctx->msgLen) != ctx->msgXor) {
      if (trace() > 1) RpcLog("proto xor failed\n");
      return false;
    }
    ctx->decryptedMsg = req;
    ctx->decryptedMsgLen = ctx->msgLen;
    return true;
  }
  if (ctx->msgLen > 0 && TooShortToOpen(ctx->msgLen)) {
    if (trace() > 1) {
      RpcLog("Unable to decrypt message for prog %d, proc %d\n", ctx->hdr.program_proc() >> 16,
             ctx->hdr.program_proc() & 0xFFFF);
    }
    return false;
  }
  Key key;
  bool knows = false;
  RpcBinding* b = nullptr;
  if (ctx->ticketLen == 0) {
    RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
    ctx->conn = c;
    if (c == nullptr) {
      if (trace() > 1)
        RpcLog("Packet came with session key. However, the connection is not known\n");
      return false;
    }
    b = c->binding_;
    knows = b->GetSessionKey(&key);
    if (!knows) {
      TicketAndKey tk;
      if (!b->GetTicketAndKey(&tk) || !tk.has_userkey()) {
        if (trace() > 1) {
          RpcLog("Packet came with session key. However, the session key for %d is not known\n",
                 sock);
        }
        return false;
      }
      key = tk.userkey();
    }
  } else {
    if (ctx->ticket != nullptr && ctx->ticket->has_userkey()) key = ctx->ticket->userkey();
    if (ctx->hdr.request() && !ctx->isAuthRequest) {
      RpcBinding::Connection* c = IncomingConnection(ctx, sock, portTag);
      if (c != nullptr) {
        ctx->conn = c;
        b = c->binding_;
        uint64_t peer = b->GetPeer();
        uint32_t ip = static_cast<uint32_t>(peer >> 32);
        if (!ctx->hdr.has_sessionkey()) {
          if (trace() > 1) {
            RpcLog(
                "Peer %d.%d.%d.%d:%d did not include session key in the header. Closing "
                "connection\n",
                IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), b->port_);
          }
          return false;
        }
        Key mine;
        if (!b->GetSessionKey(&mine)) {
          if (trace() > 1) {
            RpcLog(
                "Peer %d.%d.%d.%d:%d sent a request using session key and the session key "
                "is not known. Closing connection\n",
                IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), b->port_);
          }
          return false;
        }
        if (!SameKey(ctx->hdr.sessionkey(), &mine) &&
            !SameKey(ctx->hdr.sessionkey(), b->prevSessionKey_.get())) {
          if (trace() > 1) {
            RpcLog("Peer %d.%d.%d.%d:%d sent an invalid session key. Closing connection\n",
                   IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), b->port_);
          }
          return false;
        }
        knows = true;
      }
    }
  }
  const uint32_t outSize = ctx->msgLen == 0 ? 0 : ctx->msgLen - rpcframe::kSealOverhead;
  if (outSize <= RpcCallContext::TyrnRpcMsgLen) {
    ctx->decryptedMsg = ctx->tmpArea2;
  } else {
    ctx->decryptedMsg = static_cast<uint8_t*>(std::malloc(ctx->msgLen));
    ctx->mustFreeDecryptedMsg = true;
  }
  uint32_t plainLen = 0;
  if (ctx->msgLen == 0) {
    ctx->decryptedMsgLen = 0;
  } else if (!OpenWith(&key, req, ctx->msgLen, ctx->decryptedMsg, &plainLen)) {
    bool ok = false;
    if (ctx->conn != nullptr) {
      RpcBinding* cb = ctx->conn->binding_;
      const Key* other =
          cb->nextSessionKey_ != nullptr ? cb->nextSessionKey_.get() : cb->prevSessionKey_.get();
      ok = OpenWith(other, req, ctx->msgLen, ctx->decryptedMsg, &plainLen);
      if (ok) {
        if (trace() > 2) {
          RpcLog("Changing session key for %d.%d.%d.%d:%d\n", IpByte(ctx->conn->ip_, 0),
                 IpByte(ctx->conn->ip_, 1), IpByte(ctx->conn->ip_, 2), IpByte(ctx->conn->ip_, 3),
                 cb->port_);
        }
        if (RpcSecurityHooks* hooks = GetRpcSecurityHooks(); hooks != nullptr) {
          hooks->ChangeSessionKey(cb);
        }
      }
    }
    if (!ok) {
      if (trace() > 1) {
        RpcLog("Unable to decrypt message for prog %d, proc %d\n",
               static_cast<int>(ctx->hdr.program_proc() >> 16), ctx->procedureId);
      }
      return false;
    }
  }
  ctx->decryptedMsgLen = plainLen;
  ctx->knowsSessionKey = knows;
  (void)b;
  return true;
}

bool RpcServer::IsReplayAttack(RpcCallContext* ctx) {
  if (!ctx->msgEncrypted || !ctx->hdr.request()) return false;
  RpcBinding::Connection* c = ctx->conn;
  if (c == nullptr) return true;
  if (!ctx->hdr.has_connid()) {
    if (trace() > 1) RpcLog("Connection id missing in Rpc header from %d\n", ctx->sock);
    return true;
  }
  uint32_t id = ctx->hdr.connid();
  if (c->knowPeerId_) {
    if (id != c->peerConnId_) {
      if (trace() > 1) {
        RpcLog("Connection id is incorrect in Rpc header, expected %u, got %u\n", c->peerConnId_,
               id);
      }
      return true;
    }
  } else {
    RpcBinding* b = c->binding_;
    for (int i = 0; i < b->numIps(); i++) {
      RpcBinding::Connection* o = b->conn(i);
      if (o != c && o->knowPeerId_ && o->peerConnId_ == id) {
        if (trace() > 1) {
          RpcLog(
              "Connection from %x has a connection id that matches the connection id of "
              "another known connection %x. This indicates a replay attack\n",
              c->ip_, o->ip_);
        }
        return true;
      }
    }
    c->peerConnId_ = id;
    c->knowPeerId_ = true;
  }
  uint64_t seq = ctx->hdr.sequence();
  if (seq <= c->lastSeenSequence_) {
    if (trace() > 1) {
      RpcLog("Sequence number of request went back in time, last seen %lld, got %lld\n",
             static_cast<long long>(c->lastSeenSequence_), static_cast<long long>(seq));
    }
    return true;
  }
  c->lastSeenSequence_ = seq;
  return false;
}

}  // namespace tyrn::fs
