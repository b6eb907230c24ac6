// Receive contexts: their pools, the per-socket table, the two read steps
// with which reception reads a socket, and closing from the reception side.
#include "fs/rpc/rpc_call_context.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fs/common/mutex.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

struct ContextPool {
  Mutex mtx;
  RpcCallContext* avail GUARDED_BY(mtx) = nullptr;
  int availCount GUARDED_BY(mtx) = 0;
  int allocCount GUARDED_BY(mtx) = 0;
};

// Never destroyed: contexts are freed by threads until the process ends.
ContextPool& Pool(int iid, int serverId) {
  static ContextPool* pools = new ContextPool[kMaxDispatchInstances * kMaxRpcServers];
  return pools[iid * kMaxRpcServers + serverId];
}

constexpr int kMaxReadvVecs = 1024;

}  // namespace

RpcCallContext* RpcCallContext::Alloc(int iid, int serverId) {
  ContextPool& pool = Pool(iid, serverId);
  RpcCallContext* ctx = nullptr;
  {
    MutexLock l(&pool.mtx);
    if (pool.avail != nullptr) {
      ctx = pool.avail;
      pool.avail = ctx->next;
      pool.availCount--;
      // Only Free puts a context on this list.
      RPC_ASSERT(ctx->isFree);
    } else {
      pool.allocCount++;
    }
  }
  if (ctx == nullptr) ctx = new RpcCallContext;  // kept in the pool for reuse
  ctx->Reset(iid, serverId);
  return ctx;
}

void RpcCallContext::Reset(int iid, int serverId) {
  iid_ = static_cast<uint8_t>(iid);
  serverId_ = static_cast<uint32_t>(serverId);
  state = Init;
  sock = -1;
  bytesRecd = 0;
  totalLen = 0;
  program = nullptr;
  hdr.Clear();
  hdrXor = msgXor = 0;
  hdrLen = 0;
  ticketLen = 0;
  dataLen = 0;
  procedureId = 0;
  myConnId = connId = callId = 0;
  msgLen = decryptedMsgLen = 0;
  sequenceNo = 0;
  bindingEpoch = peerEpoch = 0;
  peerInfo_ = 0;
  natIp_ = 0;
  msg = tmpArea;
  decryptedMsg = nullptr;
  conn = nullptr;
  localWA = nullptr;
  next = nullptr;
  mustFreeMsg = mustFreeDecryptedMsg = false;
  doNotTimeout = false;
  isFree = false;
  isAuthRequest = authnFailure = msgEncrypted = validCreds = false;
  allowImpersonation = knowsSessionKey = isSecure = false;
  ticket.reset();
  creds.Clear();
  keyType = 1;
}

void RpcCallContext::Free() {
  // Every path hands a context to one owner, and a failed read gives it back:
  // only a program that settles a call twice gets here.
  RPC_ASSERT(isFree == false);
  isFree = true;
  if (mustFreeMsg) std::free(msg);
  if (mustFreeDecryptedMsg) std::free(decryptedMsg);
  mustFreeMsg = mustFreeDecryptedMsg = false;
  msg = tmpArea;
  decryptedMsg = nullptr;
  ticket.reset();
  ContextPool& pool = Pool(iid_, static_cast<int>(serverId_));
  MutexLock l(&pool.mtx);
  next = pool.avail;
  pool.avail = this;
  pool.availCount++;
}

void RpcCallContext::ReallocMsgSpace() {
  if (mustFreeMsg) std::free(msg);
  mustFreeMsg = false;
  bytesRecd = 0;
  msg = tmpArea;
}

void RpcCallContext::EnsureMsgSpace(uint32_t len) {
  if (mustFreeMsg) std::free(msg);
  mustFreeMsg = false;
  msg = tmpArea;
  if (len > TmpAreaLen) {
    msg = static_cast<uint8_t*>(std::malloc(len));
    mustFreeMsg = true;
  }
}

RpcCallContext* RpcServer::LookupOrCreateContext(int sock) {
  RpcCallContext** head = &ctxTab_[sock % ContextTabSize];
  for (RpcCallContext* c = *head; c != nullptr; c = c->next) {
    if (c->sock == sock) return c;
  }
  RpcCallContext* ctx = RpcCallContext::Alloc(iid_, serverId_);
  ctx->sock = sock;
  ctx->next = *head;
  *head = ctx;
  return ctx;
}

void RpcServer::DisassociateContextFromSocket(RpcCallContext* ctx) {
  if (ctx->sock < 0) return;
  RpcCallContext** pp = &ctxTab_[ctx->sock % ContextTabSize];
  while (*pp != nullptr && *pp != ctx) pp = &(*pp)->next;
  if (*pp == ctx) *pp = ctx->next;
  ctx->next = nullptr;
}

void RpcServer::RemoveContextForSocket(int sock) {
  if (sock < 0) return;
  RpcCallContext** pp = &ctxTab_[sock % ContextTabSize];
  while (*pp != nullptr && (*pp)->sock != sock) pp = &(*pp)->next;
  RpcCallContext* ctx = *pp;
  if (ctx == nullptr) return;
  *pp = ctx->next;
  ctx->next = nullptr;
  ctx->sock = -1;
  // A context whose data no one reads yet stays with its reader as
  // CallFailed; that read then fails and frees it. Any other is freed: a
  // read under way fails with the connection, and a failed read gives the
  // call back (its reader does nothing more with it).
  if (ctx->state == RpcCallContext::WaitingForDataRead) {
    ctx->state = RpcCallContext::CallFailed;
  } else {
    ctx->Free();
  }
}

int RpcServer::CloseSocket(int sock, RpcCallContext* ctx, int err) {
  if (ctx != nullptr) RemoveContextForSocket(sock);
  if (RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
      c != nullptr) {
    c->CloseConnection(err, false);
  } else {
    RemoveSocketFromListen(sock);
  }
  return -1;
}

int RpcServer::ReadAndChangeState(int sock, RpcCallContext* ctx, uint8_t* buf, uint32_t size,
                                  RpcCallContext::States nextState) {
  // Every read step asks for at least one byte more than it holds: a body
  // has a header of 10 bytes or more, and empty steps are skipped.
  RPC_ASSERT(size > ctx->bytesRecd);
  ssize_t n = recv(sock, buf + ctx->bytesRecd, size - ctx->bytesRecd, 0);
  int e = errno;
  if (trace() > 1) {
    RpcLog("read(%d) ask %d, ret %d, errno %d\n", sock, static_cast<int>(size - ctx->bytesRecd),
           static_cast<int>(n), n < 0 ? e : 0);
  }
  if (n == 0) return -1;
  if (n < 0) return e == EAGAIN || e == EWOULDBLOCK || e == EINTR ? 0 : -e;
  ctx->bytesRecd += static_cast<uint32_t>(n);
  if (ctx->bytesRecd < size) return 0;
  ctx->bytesRecd = 0;
  if (trace() > 1) RpcLog("state %d ---> %d\n", ctx->state, nextState);
  ctx->state = nextState;
  return 1;
}

int RpcServer::ReadvAndChangeState(int sock, RpcCallContext* ctx, RpcWorkArea* wa, uint32_t size,
                                   RpcCallContext::States nextState) {
  iovec vecs[kMaxReadvVecs];
  int nv = 0;
  uint32_t asked = 0;
  for (int i = wa->iovIdx; i < wa->iovlen && nv < kMaxReadvVecs && asked < size; i++) {
    size_t off = i == wa->iovIdx ? static_cast<size_t>(wa->bytesReadInIov) : 0;
    size_t len = std::min<size_t>(wa->iov[i].iov_len - off, size - asked);
    vecs[nv++] = {static_cast<uint8_t*>(wa->iov[i].iov_base) + off, len};
    asked += static_cast<uint32_t>(len);
  }
  if (asked == 0) {
    ctx->state = nextState;
    return 1;
  }
  ssize_t n = readv(sock, vecs, nv);
  int e = errno;
  if (trace() > 1) {
    RpcLog("readv(%d) mtr %d, ret %d, errno %d\n", sock, static_cast<int>(size),
           static_cast<int>(n), n < 0 ? e : 0);
  }
  if (n == 0) return -1;
  if (n < 0) return e == EAGAIN || e == EWOULDBLOCK || e == EINTR ? 0 : -e;
  ctx->bytesRecd += static_cast<uint32_t>(n);
  // Advance the read position over the filled vectors.
  size_t left = static_cast<size_t>(n);
  while (left > 0 && wa->iovIdx < wa->iovlen) {
    size_t room = wa->iov[wa->iovIdx].iov_len - static_cast<size_t>(wa->bytesReadInIov);
    if (left < room) {
      wa->bytesReadInIov += static_cast<int>(left);
      left = 0;
    } else {
      left -= room;
      wa->iovIdx++;
      wa->bytesReadInIov = 0;
    }
  }
  if (static_cast<uint32_t>(n) < asked) return 0;
  if (trace() > 1) RpcLog("state %d ---> %d\n", ctx->state, nextState);
  ctx->state = nextState;
  return 1;
}

}  // namespace tyrn::fs
