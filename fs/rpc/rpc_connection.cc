// Connections of a binding: opening sockets with the engine's options, the
// socket table, what happens when a connection completes, draining the
// binding's transmit queue when a socket becomes writable, and the splice
// pipe for page-aligned bulk data.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_stats.h"
#include "fs/rpc/rpc_trace.h"
#include "fs/rpc/slab_group.h"

namespace tyrn::fs {

constinit SlabGroupTable<ConnectionWA> availConnectionWASlab{"RpcConnectionWA"};

namespace {

constexpr int kBindLine = 249;
constexpr int kKeepaliveMinTimeout = 99;

}  // namespace

void StartKeepalive(int iid, int sock) {
  int timeout = RpcBinding::timeoutSeconds_.load();
  if (timeout <= kKeepaliveMinTimeout) return;
  int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    RpcLogErrno(iid, "keepalive", errno);
  }
  int idle = timeout / 2;
  if (setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0) {
    RpcLogErrno(iid, "keep IDLE", errno);
  }
  int cnt = 1;
  if (setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt) != 0) {
    RpcLogErrno(iid, "keep CNT", errno);
  }
}

int ConnectTo(int iid, int /*serverId*/, uint32_t ip, uint16_t port, int* sockOut, bool dontBlock) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    int e = errno;
    RpcLog("socket: error %d\n", e);
    return e;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    int e = errno;
    RpcLog("%s: %d: bind: error %d\n", "ConnectTo", kBindLine, e);
    close(sock);
    return e;
  }
  if (dontBlock) {
    int fl = fcntl(sock, F_GETFL);
    if (fl < 0 || fcntl(sock, F_SETFL, fl | O_NONBLOCK) != 0) {
      int e = errno;
      close(sock);
      return e;
    }
  }
  StartKeepalive(iid, sock);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(ip);
  if (connect(sock, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
    int e = errno;
    RpcLog("connect: failed to connect to %d.%d.%d.%d(%d) error: %d\n", IpByte(ip, 0),
           IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), port, e);
    close(sock);
    return e;
  }
  int on = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  *sockOut = sock;
  return 0;
}

void RpcBinding::AddConnectionToSocketTab(Connection* c) {
  RpcBindingInstance* r = rbi();
  int bucket = c->sock_ % BindingTabSize;
  c->hnext_ = r->allConnections_[bucket];
  r->allConnections_[bucket] = c;
  RpcServer* server = GetServer(iid_, serverId_);
  c->doVmSplice_ = server != nullptr && server->doVmSplice();
}

void RpcBinding::RemoveConnectionFromSocketTab(Connection* c) {
  if (c->sock_ < 0) return;
  RpcBindingInstance* r = rbi();
  Connection** pp = &r->allConnections_[c->sock_ % BindingTabSize];
  while (*pp != nullptr && *pp != c) pp = &(*pp)->hnext_;
  if (*pp == c) *pp = c->hnext_;
  c->hnext_ = nullptr;
}

RpcBinding::Connection* RpcBinding::LookupConnection(int iid, int serverId, int sock) {
  if (sock < 0) return nullptr;
  RpcBindingInstance* r = GetBindingInstance(iid, serverId);
  for (Connection* c = r->allConnections_[sock % BindingTabSize]; c != nullptr; c = c->hnext_) {
    if (c->sock_ == sock) return c;
  }
  return nullptr;
}

void RpcBinding::Connection::NotifyConnected(int err) {
  RpcBinding* b = binding_;
  RpcServer* server = GetServer(b->iid_, b->serverId_);
  if (server->trace() > 4) {
    RpcLog("NOTIFY CONNECTED, ip %x, port %d, sock %d, err %d\n", ip_, b->port_, sock_, err);
  }
  int pending = 0;
  socklen_t len = sizeof pending;
  if (getsockopt(sock_, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    RpcLogErrno(b->iid_, "getsockopt", errno);
    pending = 0;
  }
  if (pending != 0) {
    if (server->trace() > 4) {
      RpcLog("connect failed, ip %x, port %d, sock %d, err %d\n", ip_, b->port_, sock_, pending);
    }
    CloseConnection(pending, false);
    return;
  }
  myConnId_ = ++b->nextConnId_;
  server->MarkSocketConnected(sock_, b->listenPort_);
  if (b->connectState() == Connecting) b->epoch_ = NextBindingEpoch(b->iid_, b->serverId_);
  if (b->secure_ && b->connectState() != Connected) {
    connectState_ = Authenticating;
    if (b->connectState() != Authenticating) {
      b->setConnectState(Authenticating);
      RpcSecurityHooks* hooks = GetRpcSecurityHooks();
      if (hooks == nullptr) {
        CloseConnection(kNoTicket, false);
        return;
      }
      hooks->StartAuthentication(b, index());
    }
    return;
  }
  connectState_ = Connected;
  b->SetConnected(this);
}

void RpcBinding::SetConnected(Connection* c) {
  if (connectState() == Unusable) return;
  bool wasConnected = connectState() == Connected;
  ipsConnected_.store(static_cast<uint8_t>((ipsConnected_.load() + 1) & 0xF),
                      std::memory_order_relaxed);
  setConnectState(Connected);
  if (!wasConnected) {
    if (epoch_ < 2) epoch_ = NextBindingEpoch(iid_, serverId_);
    newIpsDropped_ = false;
  }
  ProcessConnected(c);
}

void RpcBinding::MarkAuthenticated(Connection* c) {
  c->authenticated_ = true;
  for (int i = 0; i < numIps(); i++) {
    if (peer_[i].connectState_ == Authenticating && peer_[i].sock_ >= 0) {
      peer_[i].connectState_ = Connected;
      SetConnected(&peer_[i]);
    }
  }
}

void RpcBinding::ProcessConnected(Connection* c) {
  ConnectionWA* cwa = availConnectionWASlab.MySlab(static_cast<int>(serverId_))->Alloc();
  cwa->conn = c;
  cwa->epoch = epoch_;
  g_Dispatch.ExecuteAt(GlobalDispatch::GetRPCQid(static_cast<int>(serverId_)), ProcessConnectedCB,
                       cwa, 0, 0, &cwa->globalWA);
}

void RpcBinding::ProcessConnectedCB(void* arg, int /*err*/) {
  auto* cwa = static_cast<ConnectionWA*>(arg);
  Connection* c = cwa->conn;
  RpcBinding* b = c->binding_;
  if (b->epoch_ == cwa->epoch) {
    RpcWorkArea* w = b->chead_;
    b->chead_ = b->ctail_ = nullptr;
    while (w != nullptr) {
      RpcWorkArea* next = w->next_;
      w->next_ = nullptr;
      if (w->isReply_) {
        b->XmitOnAnyConnection(w, false);
      } else {
        b->ConnectToPeer(w, 0);
      }
      w = next;
    }
    if (b->xmitHead_ != nullptr && c->connectState_ == Connected && c->xmitQ_ == nullptr &&
        c->sock_ >= 0) {
      RpcWorkArea* wa = b->xmitHead_;
      b->xmitHead_ = wa->next_;
      if (b->xmitHead_ == nullptr) b->xmitTail_ = nullptr;
      wa->next_ = nullptr;
      if (MyRpcTraceLevel() != 0) {
        RpcLog(">>> xmit to %d.%d.%d.%d:%d pkt %p\n", IpByte(c->ip_, 0), IpByte(c->ip_, 1),
               IpByte(c->ip_, 2), IpByte(c->ip_, 3), b->port_, static_cast<void*>(wa));
      }
      wa->state_ = RpcWorkArea::Xmitting;
      wa->connIdx = c->index();
      c->xmitQ_ = wa;
      c->NotifyReadyToWrite(0);
    }
  }
  availConnectionWASlab.MySlab(static_cast<int>(b->serverId_))->Free(cwa);
}

void RpcBinding::Connection::NotifyReadyToWrite(int err) {
  RpcBinding* b = binding_;
  switch (connectState_) {
    case Connecting:
      NotifyConnected(err);
      return;
    case Authenticating:
      if (xmitQ_ != nullptr) {
        SendOneRequest(xmitQ_);
      } else {
        RpcLog("\t*********** spurious write wakeup in authenticating state ***********\n");
      }
      return;
    case Connected:
      break;
    default:
      CloseConnection(ENOTCONN, false);
      return;
  }
  if (xmitQ_ == nullptr) {
    RpcLog("\t*********** spurious write wakeup ***********\n");
    return;
  }
  for (;;) {
    if (SendOne(xmitQ_) != 0) return;
    if (connectState_ != Connected || sock_ < 0) return;
    xmitQ_ = b->xmitHead_;
    if (xmitQ_ == nullptr) break;
    b->xmitHead_ = xmitQ_->next_;
    if (b->xmitHead_ == nullptr) b->xmitTail_ = nullptr;
    xmitQ_->next_ = nullptr;
    xmitQ_->state_ = RpcWorkArea::Xmitting;
    xmitQ_->connIdx = index();
    if (MyRpcTraceLevel() != 0) {
      RpcLog(">>> xmit to %d.%d.%d.%d:%d, pkt %p\n", IpByte(ip_, 0), IpByte(ip_, 1), IpByte(ip_, 2),
             IpByte(ip_, 3), b->port_, static_cast<void*>(xmitQ_));
    }
  }
  if (corked_) {
    int off = 0;
    setsockopt(sock_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    corked_ = false;
  }
  if (writeNotifyEnabled_) {
    writeNotifyEnabled_ = false;
    GetServer(b->iid_, b->serverId_)
        ->RemoveSocketFromWrite(sock_, !readNotifyDisabled_, b->listenPort_);
  }
}

int RpcBinding::Connection::CreatePipes() {
  if (pipeFd_[0] != 0) return 0;
  if (pipe2(pipeFd_, O_NONBLOCK | O_CLOEXEC) != 0) {
    int e = errno;
    pipeFd_[0] = pipeFd_[1] = 0;
    doVmSplice_ = false;
    RpcLog("INFO:Unable to open pipes for vmsplice err = %d %d.%d.%d.%d:%d", e, IpByte(ip_, 0),
           IpByte(ip_, 1), IpByte(ip_, 2), IpByte(ip_, 3), binding_->port_);
    return -1;
  }
  return 0;
}

void RpcBinding::Connection::ClosePipes() {
  if (pipeFd_[0] == 0) return;
  close(pipeFd_[0]);
  close(pipeFd_[1]);
  pipeFd_[0] = pipeFd_[1] = 0;
}

int64_t RpcBinding::Connection::ConnWriteViaSplice(RpcWorkArea* wa, bool* continueSending) {
  RpcWorkArea::IovecGroup* g = &wa->group[wa->currentGroup];
  if (CreatePipes() != 0) {
    *continueSending = true;
    return 0;
  }
  if (!g->justSplice) {
    // Without SPLICE_F_GIFT: the caller keeps ownership of its pages, which
    // it may reuse once the call has completed.
    ssize_t n = vmsplice(pipeFd_[1], &wa->outIov[g->startVec], g->numVec, SPLICE_F_NONBLOCK);
    if (n < 0 || n < g->groupLen) {
      // Nothing has left the caller's buffers yet: the group goes out
      // through plain writes.
      int e = errno;
      ClosePipes();
      doVmSplice_ = false;
      if (MyRpcTraceLevel() > 2) {
        RpcLog("INFO:Error in vmsplicing the data %d  %d %d%d.%d.%d.%d:%d", e, g->numVec,
               g->groupLen, IpByte(ip_, 0), IpByte(ip_, 1), IpByte(ip_, 2), IpByte(ip_, 3),
               binding_->port_);
      }
      *continueSending = true;
      return 0;
    }
    g->justSplice = true;
  }
  ssize_t n = splice(pipeFd_[0], nullptr, sock_, nullptr, static_cast<size_t>(g->groupLen),
                     SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
  if (n >= 0) {
    RpcStatsOf(binding_->iid_).splicedBytes.fetch_add(static_cast<uint64_t>(n));
    return n;
  }
  if (errno == EAGAIN) return 0;
  int e = errno;
  if (MyRpcTraceLevel() > 2) {
    RpcLog("INFO:Error in splice %d %d %p %d %d.%d.%d.%d:%d", e, pipeFd_[0], static_cast<void*>(wa),
           static_cast<int>(n), IpByte(ip_, 0), IpByte(ip_, 1), IpByte(ip_, 2), IpByte(ip_, 3),
           binding_->port_);
  }
  // The group's vectors still name the bytes not yet spliced; plain writes
  // send them.
  doVmSplice_ = false;
  ClosePipes();
  *continueSending = true;
  return 0;
}

void RpcBinding::Connection::ClearReadDataMode() {
  getdataWA_ = nullptr;
  callContext_ = nullptr;
  readDataMode_ = false;
}

void RpcBinding::UnplugReads(Connection* c) { c->readNotifyDisabled_ = false; }

}  // namespace tyrn::fs
