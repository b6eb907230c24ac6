// Outgoing calls: starting a call from a dispatcher thread, numbering it on
// the RPC thread, connecting the binding, and choosing the connection that
// writes its frame. Replies this process sends take the same transmit path.
#include <string>

#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_stats.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

constexpr uint16_t kNoTimeoutBit = 0x8000;
constexpr uint16_t kCldbProgram = 2345;
constexpr uint16_t kCldbQuietProc = 33;

bool Quiet(const RpcWorkArea* wa) {
  return wa->programId == kCldbProgram && wa->procedureId == kCldbQuietProc;
}

}  // namespace

void RpcBinding::SendRequest(uint16_t programId, uint16_t procedureId,
                             const google::protobuf::MessageLite* requestMsg, int sendfileFd,
                             uint8_t* sendfileBaseAddr, int iovlen, iovec* iov, int timeoutSeconds,
                             google::protobuf::MessageLite* replyMsg, CallbackFunc relCB,
                             CallbackFunc doneCB, void* cbArg, RpcWorkArea* wa) {
  ConnectState s = connectState();
  if (s == Failed || s == Unusable) {
    if (relCB != nullptr) relCB(cbArg, EPROTO);
    doneCB(cbArg, EPROTO);
    return;
  }
  wa->iovlen = iovlen;
  wa->iov = iov;
  wa->relCB_ = relCB;
  wa->doneCB_ = doneCB;
  wa->cbarg_ = cbArg;
  wa->replyMsg = replyMsg;
  wa->requestMsg = requestMsg;
  wa->serializedMsg = nullptr;
  wa->programId = programId;
  wa->procedureId = procedureId;
  wa->sendfileFd_ = sendfileFd;
  wa->sendfileBaseAddr_ = sendfileFd >= 0 ? sendfileBaseAddr : nullptr;
  wa->callBinding = this;
  wa->iid_ = iid_;
  wa->serverId_ = serverId_;
  wa->wasRemembered_ = false;
  wa->isAuthRequest_ = false;
  wa->encryptMsg_ = true;  // NewCall keeps it only on a secure binding
  wa->timeoutMillis_ = static_cast<uint64_t>(timeoutSeconds) * 1000;
  if (s == Local || s == Program) {
    wa->srcCpuQid_ = static_cast<uint16_t>(g_Dispatch.GetMyCpuQid());
    wa->iid_ = static_cast<uint8_t>(g_Dispatch.GetMyInstanceId());
    GetServer(iid_, serverId_)->LocalRequest(this, wa);
    return;
  }
  g_Dispatch.SaveCpuQidAndExecuteAt(GlobalDispatch::GetRPCQid(static_cast<int>(serverId_)),
                                    &wa->srcCpuQid_, NewCallCB, wa, 0, 0, &wa->globalWA);
}

void RpcBinding::NewCallCB(void* w, int /*err*/) {
  auto* wa = static_cast<RpcWorkArea*>(w);
  wa->callBinding->NewCall(wa);
}

void RpcBinding::NewCall(RpcWorkArea* wa) {
  wa->encryptMsg_ = wa->encryptMsg_ && secure_ != 0;
  wa->isReply_ = false;
  wa->responseReceived_ = false;
  bool noTimeout = (wa->procedureId & kNoTimeoutBit) != 0;
  wa->procedureId &= static_cast<uint16_t>(~kNoTimeoutBit);
  wa->callBinding = this;
  wa->err = 0;
  wa->context = nullptr;
  wa->moreToRead = 0;
  wa->connIdx = -1;
  rbi()->RememberWA(wa, noTimeout);
  wa->doNotTimeout_ = noTimeout;
  wa->callId = ++nextCallId_;
  ConnectToPeer(wa, 0);
}

void RpcBinding::ConnectToPeer(RpcWorkArea* wa, int err) {
  ConnectState s = connectState();
  if (err != 0 && s != Unusable) {
    setConnectState(Failed);
    CallAllCBs(wa, ENOTCONN);
    return;
  }
  switch (s) {
    case Disconnect: {
      if (anon_.load()) {
        CloseBinding(EADDRNOTAVAIL, false);
        CallAllCBs(wa, EADDRNOTAVAIL);
        return;
      }
      if (wa->encryptMsg_ && !HasTicket()) {
        // The security layer may load the ticket now.
        // GetBindingTo may name the cluster from another thread meanwhile.
        std::string cluster;
        int keyType = 1;
        {
          MutexLock l(&rbi()->wkBindingMtx);
          if (clusterName_ != nullptr) cluster = clusterName_.get();
          keyType = keyType_;
        }
        RpcSecurityHooks* hooks = GetRpcSecurityHooks();
        if (hooks != nullptr && !cluster.empty()) {
          TicketAndKey tk;
          if (hooks->GetTicketAndKeyForCluster(keyType, cluster.c_str(), &tk) == 0) {
            SetTicketAndKey(tk);
          }
        }
        if (!HasTicket()) {
          uint32_t ip = LowestPeerIp();
          if (MyRpcTraceLevel() != 0) {
            RpcLog("Unable to connect to the peer %d.%d.%d.%d:%d as ticket is not present\n",
                   IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), port_);
          }
          CloseBinding(kNoTicket, false);
          CallAllCBs(wa, kNoTicket);
          return;
        }
      }
      RpcServer* server = GetServer(iid_, serverId_);
      RpcBindingInstance* r = rbi();
      int lastErr = ECONNREFUSED;
      bool started = false;
      int n = numIps();
      for (int i = 0; i < n; i++) {
        Connection& c = peer_[i];
        if (!c.wellKnownConnection_ || c.connectState_ == BlackList || c.sock_ >= 0) continue;
        int sock = -1;
        int e = ConnectTo(iid_, static_cast<int>(serverId_), c.ip_, port_, &sock, true);
        if (MyRpcTraceLevel() > 2) {
          RpcLog("Connect to peer %x %d, sock %d, err %d\n", c.ip_, port_, sock, e);
        }
        if (e != 0) {
          c.connectState_ = Failed;
          lastErr = e;
          continue;
        }
        c.sock_ = sock;
        c.connectState_ = Connecting;
        AddConnectionToSocketTab(&c);
        server->AddSocketToConnect(sock, listenPort_);
        started = true;
      }
      (void)r;
      if (!started) {
        CloseBinding(lastErr, false);
        CallAllCBs(wa, lastErr);
        return;
      }
      setConnectState(Connecting);
      [[fallthrough]];
    }
    case Connecting:
      AppendToConnectWait(wa);
      return;
    case Authenticating:
      if (wa->isAuthRequest_) {
        SaveCallWA(wa);
        StartCall(wa);
        return;
      }
      AppendToConnectWait(wa);
      return;
    case Connected:
      SaveCallWA(wa);
      StartCall(wa);
      return;
    case Failed:
      CallAllCBs(wa, ENOTCONN);
      return;
    case Unusable:
      CallAllCBs(wa, EADDRNOTAVAIL);
      return;
    case Local:
    case Program:
      GetServer(iid_, serverId_)->LocalRequest(this, wa);
      return;
    case BlackList:
      CallAllCBs(wa, ECONNREFUSED);
      return;
  }
}

void RpcBinding::AppendToConnectWait(RpcWorkArea* wa) {
  wa->state_ = RpcWorkArea::WaitingToXmit;
  wa->next_ = nullptr;
  if (ctail_ == nullptr) {
    chead_ = wa;
  } else {
    ctail_->next_ = wa;
  }
  ctail_ = wa;
}

void RpcBinding::StartCall(RpcWorkArea* wa) {
  wa->isReply_ = false;
  RpcStatsOf(iid_).callsMade.fetch_add(1, std::memory_order_relaxed);
  if (MyRpcTraceLevel() != 0 && !Quiet(wa)) {
    uint32_t ip = LowestPeerIp();
    RpcLog(">Rpc %d.%d.%d.%d:%d %d.%d e:%d callid:%lld, in pkt %p\n", IpByte(ip, 0), IpByte(ip, 1),
           IpByte(ip, 2), IpByte(ip, 3), port_, wa->programId, wa->procedureId, epoch_,
           static_cast<long long>(wa->callId), static_cast<void*>(wa));
  }
  XmitOnAnyConnection(wa, false);
}

void RpcBinding::XmitOnAnyConnection(RpcWorkArea* wa, bool enqueueAtHead) {
  wa->firsttimeXmit_ = true;
  int n = numIps();
  RpcServer* server = GetServer(iid_, serverId_);
  auto idle = [](const Connection& c) { return c.xmitQ_ == nullptr && c.sock_ >= 0; };

  if (wa->isAuthRequest_) {
    Connection* chosen = nullptr;
    for (int i = 0; i < n; i++) {
      if (peer_[i].connectState_ == Authenticating) chosen = &peer_[i];
    }
    if (chosen != nullptr && chosen->xmitQ_ == nullptr) {
      wa->state_ = RpcWorkArea::Xmitting;
      wa->connIdx = chosen->index();
      chosen->xmitQ_ = wa;
      if (MyRpcTraceLevel() != 0) {
        RpcLog(">>> xmit to %d.%d.%d.%d:%d, %d.%d\n", IpByte(chosen->ip_, 0),
               IpByte(chosen->ip_, 1), IpByte(chosen->ip_, 2), IpByte(chosen->ip_, 3), port_,
               wa->programId, wa->procedureId);
      }
      chosen->SendOneRequest(wa);
      return;
    }
  } else if (xmitHead_ == nullptr && n > 0) {
    Connection* chosen = nullptr;
    if (n == 1) {
      // The answer to a handshake, or a plain rejection, goes out before the
      // peer's connection is authenticated.
      const Connection& c = peer_[0];
      bool early = c.connectState_ == Authenticating && secure_ && wa->isReply_ &&
                   (wa->programId == 4001 || !wa->encryptMsg_);
      if ((c.connectState_ == Connected || early) && idle(c)) chosen = &peer_[0];
    } else {
      auto roundRobin = [&](auto accept) -> Connection* {
        for (int k = 0; k < n; k++) {
          int i = (nextXmitPeer_ + k) % n;
          if (accept(peer_[i])) {
            nextXmitPeer_ = static_cast<uint8_t>((i + 1) % n);
            return &peer_[i];
          }
        }
        return nullptr;
      };
      if (secure_ && wa->isReply_) {
        chosen = roundRobin([&](const Connection& c) {
          return c.connectState_ == Connected && idle(c) && (c.sentRequest_ || c.knowPeerId_);
        });
        if (chosen == nullptr && (wa->programId == 4001 || !wa->encryptMsg_)) {
          chosen = roundRobin([&](const Connection& c) {
            return (c.connectState_ == Connected || c.connectState_ == Authenticating) && idle(c);
          });
        }
      } else {
        chosen = roundRobin(
            [&](const Connection& c) { return c.connectState_ == Connected && idle(c); });
      }
    }
    if (chosen != nullptr) {
      wa->state_ = RpcWorkArea::Xmitting;
      wa->connIdx = chosen->index();
      chosen->xmitQ_ = wa;
      if (MyRpcTraceLevel() != 0) {
        RpcLog(">>> xmit to %d.%d.%d.%d:%d, pkt %p\n", IpByte(chosen->ip_, 0),
               IpByte(chosen->ip_, 1), IpByte(chosen->ip_, 2), IpByte(chosen->ip_, 3), port_,
               static_cast<void*>(wa));
      }
      (void)server;
      chosen->NotifyReadyToWrite(0);
      return;
    }
  }
  wa->state_ = RpcWorkArea::WaitingToXmit;
  if (enqueueAtHead) {
    wa->next_ = xmitHead_;
    xmitHead_ = wa;
    if (xmitTail_ == nullptr) xmitTail_ = wa;
  } else {
    wa->next_ = nullptr;
    if (xmitTail_ == nullptr) {
      xmitHead_ = wa;
    } else {
      xmitTail_->next_ = wa;
    }
    xmitTail_ = wa;
  }
}

void RpcBinding::NewReplyCB(void* w, int /*err*/) {
  auto* wa = static_cast<RpcWorkArea*>(w);
  wa->callBinding->NewReply(wa);
}

void RpcBinding::NewReply(RpcWorkArea* wa) {
  wa->encryptMsg_ = wa->encryptMsg_ && secure_ != 0;
  ConnectState s = connectState();
  RpcCallContext* ctx = wa->context;
  if (s == Local || s == Program) {
    GetServer(iid_, serverId_)->LocalReply(this, ctx, wa);
    return;
  }
  wa->callBinding = this;
  wa->timeoutMillis_ = static_cast<uint64_t>(timeoutSeconds_.load()) * 1000;
  rbi()->RememberWA(wa, ctx->doNotTimeout);
  // A reply that is not sent still gives its context back: one that waits
  // on its socket for data is drained, and taken off the socket either way.
  if (ctx->bindingEpoch != epoch_) {
    ConsumeStaleOrFreeContext(ctx);
    CallAllCBs(wa, ESTALE);
    return;
  }
  const Key* key = nullptr;
  Key sessionKey;
  if (wa->encryptMsg_) {
    if (ctx->isAuthRequest && ctx->ticket != nullptr && ctx->ticket->has_userkey()) {
      key = &ctx->ticket->userkey();
    } else if (GetSessionKey(&sessionKey)) {
      key = &sessionKey;
    } else {
      ConsumeStaleOrFreeContext(ctx);
      CallAllCBs(wa, ESTALE);
      return;
    }
  }
  bool closeConnections = false;
  int srcSock = ctx->conn != nullptr ? ctx->conn->sock_ : -1;
  int r = FormatMsg(wa, false, ctx->doNotTimeout, false, false, key, wa->programId, wa->procedureId,
                    ctx->callId, ctx->peerEpoch, ctx->sequenceNo, ctx->connId, wa->replyMsg,
                    wa->serializedMsg, wa->serializedMsgLen, wa->iovlen, wa->iov, &closeConnections,
                    false, srcSock);
  if (MyRpcTraceLevel() != 0 && !Quiet(wa)) {
    uint64_t peer = ctx->peerInfo_;
    uint32_t ip = static_cast<uint32_t>(peer >> 32);
    RpcLog("<Rpc %d.%d.%d.%d:%d %d.%d e:%d seq:%lld len:%d\n", IpByte(ip, 0), IpByte(ip, 1),
           IpByte(ip, 2), IpByte(ip, 3), static_cast<int>(peer & 0xFFFF), wa->programId,
           wa->procedureId, ctx->peerEpoch, static_cast<long long>(ctx->sequenceNo), r);
  }
  wa->context = nullptr;
  ConsumeStaleOrFreeContext(ctx);
  if (r >= 0) {
    s = connectState();
    if (s == Failed || s == Unusable) {
      CallAllCBs(wa, -ENOTCONN);
      return;
    }
    RpcStatsOf(iid_).bytesSent.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
    if (s == Connecting) {
      AppendToConnectWait(wa);
    } else {
      wa->isReply_ = true;
      XmitOnAnyConnection(wa, false);
    }
    return;
  }
  CallAllCBs(wa, r);
  if (closeConnections) {
    uint32_t ip = LowestPeerIp();
    if (MyRpcTraceLevel() != 0) {
      RpcLog("Closing the binding %d.%d.%d.%d:%d as ticket obtained for user %d got expired\n",
             IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), port_,
             ticketObtained_ != nullptr ? static_cast<int>(ticketObtained_->usercreds().uid()) : 0);
    }
    CloseAllConnections(ETIME);
  }
}

}  // namespace tyrn::fs
