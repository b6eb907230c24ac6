// Reception: the per-socket state machine that reads every frame, request
// or reply, validates it and hands it on; drops frames that can no longer
// be delivered; and closes connections on malformed input.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "fs/common/security/security.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_stats.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

constexpr int kGoOn = 2;
constexpr uint32_t kOncMarkLen = 4;
constexpr uint32_t kOncCallHeaderLen = 24;
constexpr uint32_t kMaxOncRecord = 131571;
constexpr uint32_t kNfsProgram = 100003;
constexpr uint32_t kNfsV3 = 3;
constexpr uint32_t kNfsWrite = 7;

uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
constexpr int kPreambleStatBytes = 13;
constexpr uint32_t kLoopbackNet = 127;  // first octet of the loopback network

struct PeerText {
  uint32_t ip = 0;
  uint16_t port = 0;
};

PeerText PeerOf(int sock) {
  PeerText p;
  RpcBinding::GetPeer(sock, &p.ip, &p.port);
  return p;
}

#define PEER_ARGS(p) \
  IpByte((p).ip, 0), IpByte((p).ip, 1), IpByte((p).ip, 2), IpByte((p).ip, 3), (p).port

}  // namespace

int RpcServer::DataArrived(int sock, uint16_t portTag) {
  RpcCallContext* ctx = LookupOrCreateContext(sock);
  for (;;) {
    int r = 1;
    switch (ctx->state) {
      case RpcCallContext::Init:
        ctx->bytesRecd = 0;
        ctx->state = portONC_ != 0 && portTag == portONC_ ? RpcCallContext::ReadingONCLen
                                                          : RpcCallContext::ReadingTotalLen;
        continue;
      case RpcCallContext::ReadingONCLen:
        r = ReadAndChangeState(sock, ctx, ctx->tmpArea, kOncMarkLen, RpcCallContext::HaveONCLen);
        break;
      case RpcCallContext::HaveONCLen: {
        uint32_t len = Get32(ctx->tmpArea) & 0x7FFFFFFF;
        if (len > kMaxOncRecord) {
          RpcLog("*****ONC: total Len too long, %d\n", static_cast<int>(len));
          return CloseSocket(sock, ctx, E2BIG);
        }
        if (len < kOncCallHeaderLen) {
          RpcLog("*****ONC: total Len too short, %d\n", static_cast<int>(len));
          return CloseSocket(sock, ctx, ESPIPE);
        }
        ctx->totalLen = len;
        ctx->hdrLen = static_cast<uint16_t>(std::min<uint32_t>(len, RpcCallContext::TmpAreaLen));
        ctx->msg = ctx->tmpArea;
        ctx->state = RpcCallContext::ReadingONCHeader;
        continue;
      }
      case RpcCallContext::ReadingONCHeader:
        r = ReadAndChangeState(sock, ctx, ctx->msg, ctx->hdrLen, RpcCallContext::HaveONCHeader);
        break;
      case RpcCallContext::HaveONCHeader:
        r = OnONCHeader(sock, ctx);
        if (r == kGoOn) {
          ctx = LookupOrCreateContext(sock);
          continue;
        }
        return r;
      case RpcCallContext::ReadingTotalLen: {
        if (!ctx->isSecure) {
          RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
          ctx->conn = c;
          ctx->isSecure = c != nullptr ? c->binding_->secure_ != 0 : partOfSecureCluster.load();
        }
        uint32_t len = ctx->isSecure ? rpcframe::kSecurePreambleLen : rpcframe::kPlainPreambleLen;
        r = ReadAndChangeState(sock, ctx, ctx->tmpArea, len, RpcCallContext::HaveTotalLen);
        break;
      }
      case RpcCallContext::HaveTotalLen:
        r = OnTotalLen(sock, ctx);
        if (r == kGoOn) continue;
        return r;
      case RpcCallContext::ReadingWholeMsg:
        r = ReadAndChangeState(sock, ctx, ctx->msg, ctx->totalLen, RpcCallContext::HaveWholeMsg);
        break;
      case RpcCallContext::ReadingHdrAndRequest:
        r = ReadAndChangeState(sock, ctx, ctx->msg, ctx->ticketLen + ctx->hdrLen + ctx->msgLen,
                               RpcCallContext::HaveHdrAndRequest);
        break;
      case RpcCallContext::ReadingHdr:
        r = ReadAndChangeState(sock, ctx, ctx->msg, ctx->ticketLen + ctx->hdrLen,
                               RpcCallContext::HaveHdr);
        break;
      case RpcCallContext::ReadingRequest:
        r = ReadAndChangeState(sock, ctx, ctx->msg + ctx->ticketLen + ctx->hdrLen, ctx->msgLen,
                               RpcCallContext::HaveRequest);
        break;
      case RpcCallContext::HaveWholeMsg:
      case RpcCallContext::HaveHdrAndRequest:
      case RpcCallContext::HaveHdr:
      case RpcCallContext::HaveRequest: {
        r = OnHeaderAndRequest(sock, ctx, portTag);
        if (r == kGoOn) {
          // The frame was handed on (or dropped): the next one.
          ctx = LookupOrCreateContext(sock);
          continue;
        }
        if (r == 1) continue;  // same context, new state
        return r;
      }
      case RpcCallContext::WaitingForDataRead:
        return 0;
      case RpcCallContext::InitiatedDataRead:
        ctx->state = RpcCallContext::DataReadStarted;
        continue;
      case RpcCallContext::DataReadStarted: {
        RpcWorkArea* wa = ctx->conn != nullptr ? ctx->conn->getdataWA_ : nullptr;
        if (wa == nullptr) {
          if (trace() >= 1) {
            RpcLog("in DataReadStarted, dataWA not found, closing socket, ctx %p\n",
                   static_cast<void*>(ctx));
          }
          return CloseSocket(sock, ctx, ETIMEDOUT);
        }
        if (trace() > 2) RpcLog("GetData: asking for %d\n", ctx->dataLen);
        r = ReadvAndChangeState(sock, ctx, wa, ctx->dataLen, RpcCallContext::ReadingData);
        if (r < 0) {
          RpcLog("Getdata: socket closed\n");
          return CloseSocket(sock, ctx, r == -1 ? 1 : -r);
        }
        if (r == 0) {
          int on = 1;
          setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
          return 0;
        }
        continue;
      }
      case RpcCallContext::ReadingData: {
        RpcBinding::Connection* c = ctx->conn;
        RpcWorkArea* wa = c != nullptr ? c->getdataWA_ : nullptr;
        ctx->dataLen -= ctx->bytesRecd;
        ctx->bytesRecd = 0;
        if (wa == nullptr) {
          if (c != nullptr) c->ClearReadDataMode();
          if (ctx->dataLen == 0) {
            DisassociateContextFromSocket(ctx);
            ctx->Free();
            ctx = LookupOrCreateContext(sock);
          } else {
            ctx->state = RpcCallContext::ConsumeStale;
          }
          continue;
        }
        if (ctx->dataLen > 0) {
          ctx->state = RpcCallContext::DataReadStarted;
          continue;
        }
        if (trace() > 2) RpcLog("GetData: got %d\n", ctx->bytesRecd);
        DisassociateContextFromSocket(ctx);
        if (!ctx->hdr.request()) ctx->Free();
        c->ClearReadDataMode();
        RpcBinding::CallAllCBs(wa, 0);
        ctx = LookupOrCreateContext(sock);
        continue;
      }
      case RpcCallContext::ConsumeStale: {
        uint32_t n = std::min<uint32_t>(ctx->dataLen, RpcCallContext::TmpAreaLen);
        if (n == 0) {
          ctx->state = RpcCallContext::ConsumedOneStaleSegment;
          continue;
        }
        r = ReadAndChangeState(sock, ctx, ctx->msg, n, RpcCallContext::ConsumedOneStaleSegment);
        if (r == 1) ctx->dataLen -= n;
        break;
      }
      case RpcCallContext::ConsumedOneStaleSegment:
        if (ctx->dataLen == 0) {
          DisassociateContextFromSocket(ctx);
          ctx->Free();
          ctx = LookupOrCreateContext(sock);
        } else {
          ctx->ReallocMsgSpace();
          ctx->state = RpcCallContext::ConsumeStale;
        }
        continue;
      case RpcCallContext::AuthnFailed: {
        uint32_t n = std::min<uint32_t>(ctx->dataLen, RpcCallContext::TmpAreaLen);
        if (n == 0) {
          ctx->state = RpcCallContext::AuthnFailedRejectCall;
          continue;
        }
        r = ReadAndChangeState(sock, ctx, ctx->tmpArea, n, RpcCallContext::AuthnFailedConsumeMore);
        if (r == 1) ctx->dataLen -= n;
        break;
      }
      case RpcCallContext::AuthnFailedConsumeMore:
        ctx->state =
            ctx->dataLen == 0 ? RpcCallContext::AuthnFailedRejectCall : RpcCallContext::AuthnFailed;
        continue;
      case RpcCallContext::AuthnFailedRejectCall:
        r = OnAuthnFailed(sock, ctx, portTag);
        if (r < 0) return r;
        ctx = LookupOrCreateContext(sock);
        continue;
      default:
        // Only the engine sets states, and none of these is ever chained
        // to a socket: no bytes lead here.
        RpcLog("Data not handled yet\n");
        std::exit(1);
    }
    if (r == 0) return 0;
    if (r < 0) return CloseSocket(sock, ctx, r == -1 ? 1 : -r);
  }
}

int RpcServer::OnTotalLen(int sock, RpcCallContext* ctx) {
  rpcframe::Preamble p = rpcframe::DecodePreamble(ctx->tmpArea, ctx->isSecure);
  if (p.totalLen == 0) {
    ClearPoked();
    ctx->state = RpcCallContext::Init;
    return kGoOn;
  }
  if (p.totalLen < rpcframe::kMinTotalLen || p.totalLen > rpcframe::kMaxTotalLen) {
    PeerText peer = PeerOf(sock);
    RpcLog("totalLen bad, %d, received from %d.%d.%d.%d:%d\n", static_cast<int>(p.totalLen),
           PEER_ARGS(peer));
    return CloseSocket(sock, ctx, E2BIG);
  }
  if (!ctx->isSecure) {
    p.flags = 0;
    p.ticketLen = 0;
  }
  ctx->msgEncrypted = p.encrypted();
  ctx->ticketLen = p.ticketLen;
  if (p.hdrLen < rpcframe::kMinHdrLen || p.hdrLen > rpcframe::kMaxHdrLen) {
    PeerText peer = PeerOf(sock);
    RpcLog("hdrlen bad, %d, received from %d.%d.%d.%d:%d\n", p.hdrLen, PEER_ARGS(peer));
    return CloseSocket(sock, ctx, E2BIG);
  }
  const uint32_t rest = ctx->isSecure ? rpcframe::kSecureRestLen : rpcframe::kPlainRestLen;
  // The body (all after the preamble) must hold ticket, header and message.
  uint64_t parts = static_cast<uint64_t>(p.hdrLen) + p.ticketLen + p.msgLen;
  if (p.totalLen < rest || p.totalLen - rest < parts) {
    PeerText peer = PeerOf(sock);
    RpcLog(
        "lengths all wrong total=%d, ticket=%d, hdr=%d, msg=%d, received from "
        "%d.%d.%d.%d:%d\n",
        static_cast<int>(p.totalLen), static_cast<int>(p.ticketLen), p.hdrLen,
        static_cast<int>(p.msgLen), PEER_ARGS(peer));
    return CloseSocket(sock, ctx, E2BIG);
  }
  if (trace() > 1) {
    PeerText peer = PeerOf(sock);
    RpcLog(
        "*** Start: tLen %d, ticketLen %d, hdrLen %d, reqLen %d, received from "
        "%d.%d.%d.%d:%d\n",
        static_cast<int>(p.totalLen), static_cast<int>(p.ticketLen), p.hdrLen,
        static_cast<int>(p.msgLen), PEER_ARGS(peer));
  }
  ctx->hdrXor = p.hdrXor;
  ctx->msgXor = p.msgXor;
  ctx->hdrLen = p.hdrLen;
  ctx->msgLen = p.msgLen;
  ctx->totalLen = p.totalLen - rest;
  ctx->dataLen = ctx->totalLen - static_cast<uint32_t>(parts);
  ctx->msg = ctx->tmpArea;
  ctx->bytesRecd = 0;
  if (ctx->totalLen <= RpcCallContext::TmpAreaLen) {
    ctx->state = RpcCallContext::ReadingWholeMsg;
  } else if (parts <= RpcCallContext::TmpAreaLen) {
    ctx->state = RpcCallContext::ReadingHdrAndRequest;
  } else {
    ctx->EnsureMsgSpace(static_cast<uint32_t>(parts));
    ctx->state = RpcCallContext::ReadingHdr;
  }
  return kGoOn;
}

// Returns kGoOn when the frame left the socket, 1 to go on with the same
// context, 0 when reception must wait, -1 after closing.
int RpcServer::OnHeaderAndRequest(int sock, RpcCallContext* ctx, uint16_t portTag) {
  const bool split = ctx->state == RpcCallContext::HaveHdr;
  const bool requestRead = ctx->state == RpcCallContext::HaveRequest;
  if (!requestRead) {
    if (!ValidateRpcHeader(ctx, sock)) {
      if (ctx->authnFailure) {
        if (ctx->state == RpcCallContext::HaveWholeMsg) {
          ctx->dataLen = 0;
        } else if (split) {
          ctx->dataLen += ctx->msgLen;
        }
        ctx->state = RpcCallContext::AuthnFailed;
        return 1;
      }
      return CloseSocket(sock, ctx, EFAULT);
    }
    ctx->procedureId = static_cast<uint16_t>(ctx->hdr.program_proc() & 0xFFFF);
    ctx->doNotTimeout = ctx->hdr.has_donottimeout() && ctx->hdr.donottimeout();
    ctx->program = nullptr;
    if (ctx->hdr.request()) {
      uint32_t prog = ctx->hdr.program_proc() >> 16;
      ctx->program = LookupProgram(prog);
      if (ctx->program == nullptr) {
        RpcLog(split ? "prog: %d, proc %d, RpcProgram not found.\n"
                     : "prog: %d, proc %d, RpcProgram not found\n",
               static_cast<int>(prog), ctx->procedureId);
        return CloseSocket(sock, ctx, ENOSYS);
      }
    }
    ctx->sequenceNo = ctx->hdr.sequence();
    ctx->callId = ctx->hdr.callid();
    if (split) {
      if (ctx->msgLen == 0) {
        ctx->state = RpcCallContext::HaveRequest;
      } else {
        ctx->bytesRecd = 0;
        ctx->state = RpcCallContext::ReadingRequest;
        return 1;
      }
    }
  }
  if (!ValidateRequest(ctx, sock, portTag)) return CloseSocket(sock, ctx, EFAULT);
  return OnValidRequest(sock, ctx, portTag);
}

RpcBinding::Connection* RpcServer::IncomingConnection(RpcCallContext* ctx, int sock,
                                                      uint16_t portTag) {
  if (ctx->conn != nullptr) return ctx->conn;
  RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
  if (c != nullptr) return c;
  const bool advertises = ctx->hdr.has_port() && ctx->hdr.ipaddr_size() > 0;
  // A peer that the addresses cannot name (it advertises none, or comes over
  // loopback) would get a binding of its own; a further connection of a peer
  // that authenticated proves itself by its opened ticket and the session
  // key it names, and joins that peer's binding.
  if (ctx->ticket != nullptr && ctx->hdr.request() && !ctx->isAuthRequest &&
      ctx->hdr.has_sessionkey() &&
      (!advertises || (RpcBinding::GetPeerIp(sock) >> 24) == kLoopbackNet)) {
    c = RpcBinding::JoinSessionPeer(ctx->hdr.sessionkey(), ctx->ticket->usercreds().uid(), sock,
                                    portTag, serverId_);
    if (c != nullptr) return c;
  }
  if (advertises) {
    return RpcBinding::FindExistingOrCreateAnon(&ctx->hdr, sock, portTag, ctx->keyType, serverId_,
                                                ctx->ticket != nullptr);
  }
  return RpcBinding::CreateAnon(sock, RpcBinding::GetPeerIp(sock), portTag, serverId_, false);
}

int RpcServer::OnValidRequest(int sock, RpcCallContext* ctx, uint16_t portTag) {
  RpcStatsOf(iid_).bytesRecd.fetch_add(ctx->totalLen + kPreambleStatBytes,
                                       std::memory_order_relaxed);
  RpcBinding::Connection* conn = IncomingConnection(ctx, sock, portTag);
  if (conn == nullptr) {
    PeerText peer = PeerOf(sock);
    RpcLog("Unable to obtain binding for request from %d.%d.%d.%d:%d. Closing connection\n",
           PEER_ARGS(peer));
    return CloseSocket(sock, ctx, EMULTIHOP);
  }
  ctx->conn = conn;
  RpcBinding* b = conn->binding_;
  const uint32_t prog = ctx->hdr.program_proc() >> 16;
  if (b->secure_ && !ctx->msgEncrypted) {
    if (ctx->hdr.request() || prog != RpcProgram::ReservedProgramId) {
      PeerText peer = PeerOf(sock);
      if (ctx->hdr.request()) {
        RpcLog(
            "Received an unencrypted request (%d.%d) on secure binding from "
            "%d.%d.%d.%d:%d. Closing connection\n",
            static_cast<int>(prog), ctx->procedureId, PEER_ARGS(peer));
      } else {
        RpcLog(
            "Received an unencrypted response for %d.%d on secure binding from "
            "%d.%d.%d.%d:%d. Closing connection\n",
            static_cast<int>(prog), ctx->procedureId, PEER_ARGS(peer));
      }
      return CloseSocket(sock, ctx, EFAULT);
    }
  } else if (!b->secure_ && ctx->msgEncrypted) {
    PeerText peer = PeerOf(sock);
    RpcLog(
        "Received encrypted message on non-secure binding from %d.%d.%d.%d:%d. Closing "
        "connection\n",
        PEER_ARGS(peer));
    return CloseSocket(sock, ctx, EFAULT);
  }
  if (IsReplayAttack(ctx)) return CloseSocket(sock, ctx, EFAULT);
  // A connection that joined a binding still authenticating proves the
  // session by naming its key.
  if (b->secure_ && ctx->knowsSessionKey && conn->connectState_ == RpcBinding::Authenticating) {
    b->MarkAuthenticated(conn);
  }
  ctx->connId = ctx->hdr.has_connid() ? ctx->hdr.connid() : 0;
  if (!ctx->hdr.request() && prog == RpcProgram::ReservedProgramId &&
      ctx->procedureId == RpcBinding::kRejectAuthFailure) {
    b->CloseAllConnections(kInvalidTicket);
    return -1;
  }
  // A proposed key of another length is ignored: as the shortest it would
  // win every later proposal and leave the binding without a working key.
  if (b->secure_ && !ctx->hdr.request() && ctx->hdr.has_nextsessionkey() && ctx->hdr.has_keynum() &&
      ctx->hdr.keynum() >= b->keyNum_ &&
      ctx->hdr.nextsessionkey().key().size() == Security::kKeyLen) {
    const std::string& mine = b->nextSessionKey_ != nullptr ? b->nextSessionKey_->key() : "";
    const std::string& theirs = ctx->hdr.nextsessionkey().key();
    bool takes = b->nextSessionKey_ == nullptr || mine.size() > theirs.size() ||
                 (mine.size() == theirs.size() && mine > theirs);
    if (takes) {
      b->nextSessionKey_ = std::make_unique<Key>(ctx->hdr.nextsessionkey());
      if (trace() > 2) {
        RpcLog("Got new session key, changing session key for %d.%d.%d.%d:%d\n",
               IpByte(conn->ip_, 0), IpByte(conn->ip_, 1), IpByte(conn->ip_, 2),
               IpByte(conn->ip_, 3), b->port_);
      }
      if (RpcSecurityHooks* hooks = GetRpcSecurityHooks(); hooks != nullptr) {
        hooks->ChangeSessionKey(b);
      }
    }
  }
  const bool wholeBody = ctx->state == RpcCallContext::HaveWholeMsg;
  if (!ctx->hdr.request() && ctx->hdr.epoch() != b->epoch_) {
    if (ctx->dataLen > 0 && !wholeBody) {
      ctx->ReallocMsgSpace();
      ctx->state = RpcCallContext::ConsumeStale;
      return 1;
    }
    DisassociateContextFromSocket(ctx);
    ctx->Free();
    return kGoOn;
  }
  // Data already read with the body, or none: the context only leaves the
  // socket.
  const bool waitsForData = ctx->dataLen > 0 && !wholeBody;
  if (waitsForData) {
    ctx->state = RpcCallContext::WaitingForDataRead;
    conn->callContext_ = ctx;
    conn->readDataMode_ = true;
    ctx->myConnId = conn->myConnId_;
  } else {
    DisassociateContextFromSocket(ctx);
    // However it was read, the whole body is now in the context's buffer,
    // which is what a program's data read serves from.
    ctx->state = RpcCallContext::HaveWholeMsg;
  }
  if (ctx->hdr.request()) {
    RpcStatsOf(iid_).callsRecd.fetch_add(1, std::memory_order_relaxed);
    ctx->bindingEpoch = b->epoch_;
    ctx->peerEpoch = ctx->hdr.epoch();
    if (trace() >= 1 && !(prog == 2345 && ctx->procedureId == 33)) {
      RpcLog(">NewCall%d.%d.%d.%d:%d %d.%d e:%d seq:%lld len:%d mtr:%d\n", IpByte(conn->ip_, 0),
             IpByte(conn->ip_, 1), IpByte(conn->ip_, 2), IpByte(conn->ip_, 3), b->port_,
             static_cast<int>(prog), ctx->procedureId, ctx->peerEpoch,
             static_cast<long long>(ctx->sequenceNo), ctx->totalLen, ctx->dataLen);
    }
    DispatchNewCall(ctx, conn);
    // The program may already have read its data; ctx is no longer ours.
    return waitsForData ? 0 : kGoOn;
  }
  ctx->bindingEpoch = ctx->hdr.epoch();
  int r = b->HandleReply(ctx, conn);
  if (r < 0) return -1;
  if (r == 1) return 1;  // ConsumeStale on the same context
  return waitsForData ? 0 : kGoOn;
}

int RpcServer::OnONCHeader(int sock, RpcCallContext* ctx) {
  const uint8_t* h = ctx->msg;
  uint32_t msgType = Get32(h + 4);
  uint32_t rpcVers = Get32(h + 8);
  uint32_t prog = Get32(h + 12);
  uint32_t vers = Get32(h + 16);
  uint32_t proc = Get32(h + 20);
  const int len = static_cast<int>(ctx->totalLen);
  if (trace() >= 1) {
    RpcLog("ONC: len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n", len,
           static_cast<int>(msgType), static_cast<int>(rpcVers), static_cast<int>(prog),
           static_cast<int>(proc));
  }
  if (msgType != 0 || rpcVers != 2) {
    RpcLog("***ONC bad call, len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n", len,
           static_cast<int>(msgType), static_cast<int>(rpcVers), static_cast<int>(prog),
           static_cast<int>(proc));
    return CloseSocket(sock, ctx, ENOSYS);
  }
  ctx->program = LookupProgram(prog);
  if (ctx->program == nullptr) {
    RpcLog("***ONC prog not found, len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n", len,
           static_cast<int>(msgType), static_cast<int>(rpcVers), static_cast<int>(prog),
           static_cast<int>(proc));
    return CloseSocket(sock, ctx, ENOSYS);
  }
  ctx->procedureId = static_cast<uint16_t>(proc);
  RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
  if (c == nullptr) {
    c = RpcBinding::CreateAnon(sock, RpcBinding::GetPeerIp(sock), portONC_, serverId_, true);
  }
  ctx->conn = c;
  ctx->hdr.set_request(true);
  ctx->msgLen = ctx->hdrLen;
  ctx->ticketLen = 0;
  ctx->hdrLen = 0;
  ctx->bindingEpoch = c->binding_->epoch_;
  ctx->dataLen = ctx->totalLen - ctx->msgLen;
  ctx->decryptedMsg = ctx->msg;
  ctx->decryptedMsgLen = ctx->msgLen;
  const bool waits = ctx->dataLen > 0;
  if (!waits) {
    DisassociateContextFromSocket(ctx);
    ctx->state = RpcCallContext::HaveWholeMsg;  // the whole record is in hand
  } else if (prog == kNfsProgram && vers == kNfsV3 && proc == kNfsWrite) {
    ctx->state = RpcCallContext::WaitingForDataRead;
    c->callContext_ = ctx;
    c->readDataMode_ = true;
    ctx->myConnId = c->myConnId_;
  } else {
    RpcLog("***ONC: no support for >1k packets, except NFSv3 write\n");
    return CloseSocket(sock, ctx, E2BIG);
  }
  DispatchNewCall(ctx, c);
  return waits ? 0 : kGoOn;
}

int RpcServer::OnAuthnFailed(int sock, RpcCallContext* ctx, uint16_t portTag) {
  DisassociateContextFromSocket(ctx);
  RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
  if (c == nullptr)
    c = RpcBinding::CreateAnon(sock, RpcBinding::GetPeerIp(sock), portTag, serverId_, false);
  if (c == nullptr) {
    ctx->Free();
    return CloseSocket(sock, nullptr, kInvalidTicket);
  }
  ctx->conn = c;
  ctx->bindingEpoch = c->binding_->epoch_;
  ctx->peerEpoch = RpcBindingEpoch[iid_][serverId_].load() + 1;
  c->binding_->RejectCall(ctx, RpcBinding::kRejectAuthFailure, false);
  return 0;
}

}  // namespace tyrn::fs
