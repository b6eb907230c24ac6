// Connection loss and binding close: settling every call that depended on
// a connection, deciding whether the binding is still reachable, and
// leaving it ready for the next call.
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

// Rewinds a frame to its first byte.
void Rewind(RpcWorkArea* wa) {
  std::copy(wa->saveOutIov, wa->saveOutIov + wa->saveOutIovLen, wa->outIov);
  std::copy(wa->saveGroup, wa->saveGroup + wa->saveTotalGroups, wa->group);
  wa->outIovLen = wa->saveOutIovLen;
  wa->totalGroups = wa->saveTotalGroups;
  wa->currentGroup = 0;
  wa->lenToXmit = static_cast<int64_t>(wa->totalLen) + 4;
}

void CompleteChain(RpcWorkArea* w, int err) {
  while (w != nullptr) {
    RpcWorkArea* next = w->callNext_;
    w->callNext_ = nullptr;
    RpcBinding::CallAllCBs(w, err);
    w = next;
  }
}

}  // namespace

void RpcBinding::Connection::CloseConnection(int err, bool lockTaken) {
  RpcBinding* b = binding_;
  RpcServer* server = GetServer(b->iid_, b->serverId_);
  RpcWorkArea* getdata = nullptr;
  if (readDataMode_) {
    getdata = getdataWA_;
    ClearReadDataMode();
  } else if (getdataWA_ != nullptr) {
    RpcLog("*********Not readdatamode, but waiting for getdata\n");
  }
  if (connectState_ == Connected && b->ipsConnected_ > 0)
    b->ipsConnected_.fetch_sub(1, std::memory_order_relaxed);
  connectState_ = Disconnect;
  writeNotifyEnabled_ = readNotifyDisabled_ = corked_ = sentRequest_ = knowPeerId_ = false;
  authenticated_ = false;
  myConnId_ = peerConnId_ = 0;
  sequence_ = lastSeenSequence_ = 0;
  if (server != nullptr && server->trace() > 1) {
    RpcLog("Closing conn %x, anon %d ipsConn %d\n", ip_, b->anon_.load() ? 1 : 0,
           b->ipsConnected_.load());
  }
  if (sock_ >= 0) {
    int sock = sock_;
    b->RemoveConnectionFromSocketTab(this);
    sock_ = -1;
    if (server != nullptr) {
      server->RemoveContextForSocket(sock);
      server->RemoveSocketFromListen(sock);
    }
  }
  if (RpcWorkArea* wa = xmitQ_; wa != nullptr) {
    xmitQ_ = nullptr;
    if (wa->responseReceived_ && !wa->isReply_) {
      b->IsRetrieved(wa);
      CallAllCBs(wa, wa->err);
    } else if (wa->isAuthRequest_) {
      b->IsRetrieved(wa);
      CallAllCBs(wa, err);
    } else {
      Rewind(wa);
      b->XmitOnAnyConnection(wa, true);
    }
  }
  if (b->connectState() != Unusable) {
    bool closed = false;
    if (b->ipsConnected_ == 0) {
      b->DeInit();
      int n = b->numIps();
      Connection* connecting = nullptr;
      Connection* authenticating = nullptr;
      for (int i = 0; i < n; i++) {
        Connection& c = b->peer_[i];
        if (c.connectState_ == Connecting && connecting == nullptr) connecting = &c;
        if (c.connectState_ == Authenticating && authenticating == nullptr) authenticating = &c;
      }
      if (connecting != nullptr) {
        b->setConnectState(Connecting);
        // Queued frames wait for the next connection, in order.
        RpcWorkArea* tail = b->xmitTail_;
        if (tail != nullptr) {
          for (RpcWorkArea* w = b->xmitHead_; w != nullptr; w = w->next_) {
            if (!w->isReply_) b->IsRetrieved(w);
          }
          tail->next_ = b->chead_;
          if (b->chead_ == nullptr) b->ctail_ = tail;
          b->chead_ = b->xmitHead_;
          b->xmitHead_ = b->xmitTail_ = nullptr;
        }
      } else if (authenticating != nullptr) {
        b->setConnectState(Authenticating);
        closed = true;
      } else {
        b->setConnectState(Failed);
        b->CloseBinding(err, lockTaken);
        closed = true;
      }
    }
    if (!closed) CompleteChain(b->RetrieveAllPendingCallWA(this), err);
  }
  ClosePipes();
  if (getdata != nullptr) CallAllCBs(getdata, err);
}

void RpcBinding::CloseAllConnections(int err) {
  if (MyRpcTraceLevel() != 0) {
    uint32_t ip = LowestPeerIp();
    RpcLog("Closing all connections of %d.%d.%d.%d:%d with err %d\n", IpByte(ip, 0), IpByte(ip, 1),
           IpByte(ip, 2), IpByte(ip, 3), port_, err);
  }
  for (int i = 0; i < numIps(); i++) {
    if (peer_[i].sock_ >= 0 || peer_[i].connectState_ != Disconnect) {
      peer_[i].CloseConnection(err, false);
    }
  }
}

void RpcBinding::CloseBinding(int err, bool lockTaken) {
  if (connectState() == Unusable) return;
  if (MyRpcTraceLevel() != 0) RpcLog("Closing binding, e:%d\n", epoch_);
  epoch_ = 1;
  setConnectState(err != 0 ? Failed : Disconnect);
  if (anon_.load()) SetUnusable(lockTaken);
  RpcWorkArea* calls = RetrieveAllCallWA();
  RpcWorkArea* xmit = xmitHead_;
  RpcWorkArea* waiting = chead_;
  xmitHead_ = xmitTail_ = chead_ = ctail_ = nullptr;
  for (RpcWorkArea* w = xmit; w != nullptr;) {
    RpcWorkArea* next = w->next_;
    w->next_ = nullptr;
    if (w->isReply_) CallAllCBs(w, err);
    w = next;
  }
  for (RpcWorkArea* w = waiting; w != nullptr;) {
    RpcWorkArea* next = w->next_;
    w->next_ = nullptr;
    CallAllCBs(w, err);
    w = next;
  }
  // A call whose frame is being written stays with its connection, which
  // settles it; every other call ends here.
  for (RpcWorkArea* w = calls; w != nullptr;) {
    RpcWorkArea* next = w->callNext_;
    w->callNext_ = nullptr;
    if (w->state_ == RpcWorkArea::Xmitting && w->connIdx >= 0 && peer_[w->connIdx].xmitQ_ == w) {
      w->responseReceived_ = true;
      w->err = err;
    } else {
      CallAllCBs(w, err);
    }
    w = next;
  }
  if (connectState() == Failed) setConnectState(Disconnect);
}

void RpcBinding::CloseBinding(CallbackFunc cb, void* arg, RpcWorkArea* wa) {
  wa->doneCB_ = cb;
  wa->cbarg_ = arg;
  wa->relCB_ = nullptr;
  wa->callBinding = this;
  wa->iid_ = static_cast<uint8_t>(g_Dispatch.GetMyInstanceId());
  wa->serverId_ = serverId_;
  wa->wasRemembered_ = false;
  int q =
      connectState() == Program ? cpuQ_ : GlobalDispatch::GetRPCQid(static_cast<int>(serverId_));
  g_Dispatch.SaveCpuQidAndExecuteAt(q, &wa->srcCpuQid_, CloseBindingInRpc, wa, 0, 0, &wa->globalWA);
}

void RpcBinding::CloseBindingInRpc(void* w, int /*err*/) {
  auto* wa = static_cast<RpcWorkArea*>(w);
  wa->callBinding->CloseAllConnections(ECONNRESET);
  CallAllCBs(wa, 0);
}

void RpcBinding::DeInit() {
  ticketObtained_.reset();
  nextSessionKey_.reset();
  keyNum_ = 0;
  std::unique_ptr<Key> session = TakeSessionKey();
  if (session == nullptr && unusedSessionKey_ == nullptr && prevSessionKey_ == nullptr) return;
  // Frames in flight may still need the keys: the authentication layer
  // deletes them later.
  if (RpcSecurityHooks* hooks = GetRpcSecurityHooks(); hooks != nullptr) {
    hooks->RetireSessionKeys(rbi(), std::move(session), std::move(unusedSessionKey_),
                             std::move(prevSessionKey_));
  }
  unusedSessionKey_.reset();
  prevSessionKey_.reset();
}

}  // namespace tyrn::fs
