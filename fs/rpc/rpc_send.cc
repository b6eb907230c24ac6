// Writing one frame on one connection: building it the first time, writing
// its groups with writev (or the splice pipe), and settling the work area
// once the last byte is out.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_stats.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

void SetCork(int sock, int on) { setsockopt(sock, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }

// Advances the group's vectors past `n` written bytes.
void Consume(RpcWorkArea* wa, RpcWorkArea::IovecGroup* g, size_t n) {
  g->groupLen -= static_cast<int>(n);
  while (n > 0 && g->numVec > 0) {
    iovec& v = wa->outIov[g->startVec];
    if (n < v.iov_len) {
      v.iov_base = static_cast<uint8_t*>(v.iov_base) + n;
      v.iov_len -= n;
      return;
    }
    n -= v.iov_len;
    g->startVec++;
    g->numVec--;
  }
}

}  // namespace

int RpcBinding::Connection::InitiateCall(RpcWorkArea* wa) {
  RpcBinding* b = binding_;
  uint64_t sequence = ++sequence_;
  wa->seqNo = sequence;
  const Key* key = nullptr;
  Key k;
  if (wa->encryptMsg_) {
    bool have = false;
    if (sentRequest_) {
      have = b->GetSessionKey(&k);
    } else {
      TicketAndKey tk;
      if (b->GetTicketAndKey(&tk) && tk.has_userkey()) {
        k = tk.userkey();
        have = true;
      }
    }
    if (!have) {
      xmitQ_ = nullptr;
      b->IsRetrieved(wa);
      CallAllCBs(wa, kNoTicket);
      CloseConnection(kNoTicket, false);
      return -kNoTicket;
    }
    key = &k;
  }
  bool closeConnections = false;
  RpcServer* server = GetServer(b->iid_, b->serverId_);
  int r = b->FormatMsg(wa, true, wa->doNotTimeout_, wa->isAuthRequest_, !sentRequest_, key,
                       wa->programId, wa->procedureId, wa->callId, b->epoch_, sequence, myConnId_,
                       wa->requestMsg, nullptr, 0, wa->iovlen, wa->iov, &closeConnections,
                       doVmSplice_ && server != nullptr, sock_);
  if (r < 0) {
    xmitQ_ = nullptr;
    b->IsRetrieved(wa);
    CallAllCBs(wa, -r);
    return r;
  }
  RpcStatsOf(b->iid_).bytesSent.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
  return 0;
}

int RpcBinding::Connection::SendOne(RpcWorkArea* wa) {
  RpcBinding* b = binding_;
  RpcServer* server = GetServer(b->iid_, b->serverId_);
  if (wa->firsttimeXmit_ && !wa->isReply_) {
    if (InitiateCall(wa) != 0) return 0;
    wa->firsttimeXmit_ = false;
    wa->connId = myConnId_;
  }
  wa->firsttimeXmit_ = false;
  if (wa->outIovLen > 0 && static_cast<int64_t>(wa->outIov[0].iov_len) < wa->lenToXmit &&
      !corked_) {
    SetCork(sock_, 1);
    corked_ = true;
  }
  // A short write means the socket is full: the rest waits for it to report
  // room again, rather than following the reader page by page while
  // replies wait unread.
  bool shortWrite = false;
  while (wa->currentGroup < wa->totalGroups && !shortWrite) {
    RpcWorkArea::IovecGroup* g = &wa->group[wa->currentGroup];
    if (g->groupLen == 0) {
      wa->currentGroup++;
      continue;
    }
    ssize_t n;
    size_t asked = 0;
    if (g->canSplice && doVmSplice_) {
      bool goOn = false;
      asked = static_cast<size_t>(g->groupLen);
      n = ConnWriteViaSplice(wa, &goOn);
      if (n == 0 && goOn) {
        g->canSplice = false;  // this group goes out through writev
        continue;
      }
      if (n == 0) {
        errno = EAGAIN;
        n = -1;
      }
    } else {
      const int count = std::min(g->numVec, IOV_MAX);
      for (int i = 0; i < count; i++) asked += wa->outIov[g->startVec + i].iov_len;
      n = writev(sock_, &wa->outIov[g->startVec], count);
    }
    if (n < 0) {
      int e = errno;
      if (e == EINTR) continue;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        if (!writeNotifyEnabled_) {
          writeNotifyEnabled_ = true;
          server->AddSocketToWrite(sock_, !readNotifyDisabled_, b->listenPort_);
        }
        return 1;
      }
      RpcLog("ntrw: Hard error %d, sock %d\n", e, sock_);
      CloseConnection(e, false);
      return -e;
    }
    wa->lenToXmit -= n;
    Consume(wa, g, static_cast<size_t>(n));
    shortWrite = static_cast<size_t>(n) < asked;
    if (g->groupLen == 0) wa->currentGroup++;
  }
  if (wa->lenToXmit > 0) {
    // Asked again after a short write even when already asked: the request
    // reports the socket at once if it has room by now, whatever cut the
    // write short.
    if (!writeNotifyEnabled_ || shortWrite) {
      writeNotifyEnabled_ = true;
      server->AddSocketToWrite(sock_, !readNotifyDisabled_, b->listenPort_);
    }
    return 1;
  }
  sentRequest_ = true;
  if (wa->isReply_) {
    if (MyRpcTraceLevel() > 5) {
      RpcLog("<Reply Sent %d.%d.%d.%d:%dfor %d.%d seq:%lld on sock %d\n", IpByte(ip_, 0),
             IpByte(ip_, 1), IpByte(ip_, 2), IpByte(ip_, 3), b->port_, wa->programId,
             wa->procedureId, static_cast<long long>(wa->seqNo), sock_);
    }
    xmitQ_ = nullptr;
    CallAllCBs(wa, 0);
    return 0;
  }
  if (MyRpcTraceLevel() > 5) {
    RpcLog("<Request Sent %d.%d.%d.%d:%dfor %d.%d seq:%lld on sock %d %d\n", IpByte(ip_, 0),
           IpByte(ip_, 1), IpByte(ip_, 2), IpByte(ip_, 3), b->port_, wa->programId, wa->procedureId,
           static_cast<long long>(wa->seqNo), sock_, myConnId_);
  }
  xmitQ_ = nullptr;
  if (wa->responseReceived_) {
    CallAllCBs(wa, wa->err);
  } else {
    wa->state_ = RpcWorkArea::WaitingForReply;
  }
  return 0;
}

int RpcBinding::Connection::SendOneRequest(RpcWorkArea* wa) {
  int r = SendOne(wa);
  if (r != 0) return r;
  if (xmitQ_ == wa) xmitQ_ = nullptr;
  RpcBinding* b = binding_;
  if (sock_ >= 0) {
    if (corked_) {
      SetCork(sock_, 0);
      corked_ = false;
    }
    if (writeNotifyEnabled_) {
      writeNotifyEnabled_ = false;
      GetServer(b->iid_, b->serverId_)
          ->RemoveSocketFromWrite(sock_, !readNotifyDisabled_, b->listenPort_);
    }
  }
  return 0;
}

}  // namespace tyrn::fs
