// The socket event loop: the accept thread, which accepts and filters new
// connections, and the RPC thread, which waits on every connection socket
// and runs its dispatch queue and timers between waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/common/clock.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"
#include "fs/rpc/scratch_space.h"
#include "fs/rpc/slab_group.h"

namespace tyrn::fs {

extern SlabGroupTable<ConnectionWA> availConnectionWASlab;

namespace {

constexpr uint32_t kErrMask = EPOLLERR | EPOLLHUP | EPOLLRDHUP;
constexpr uint32_t kListenMask = EPOLLIN | kErrMask;
constexpr uint32_t kConnectMask = EPOLLIN | EPOLLOUT | kErrMask;
constexpr uint32_t kReadMask = EPOLLIN | kErrMask | EPOLLET;
constexpr uint32_t kReadWriteMask = EPOLLIN | EPOLLOUT | kErrMask | EPOLLET;
constexpr uint32_t kWriteMask = EPOLLOUT | kErrMask | EPOLLET;
constexpr uint32_t kNeitherMask = kErrMask | EPOLLET;
constexpr int kDispatchSlackMillis = 10;

uint64_t EventWord(int sock, uint16_t port) {
  return static_cast<uint32_t>(sock) | (static_cast<uint64_t>(port) << 48);
}

// False when the socket could not be made non-blocking.
bool MakeNonBlocking(int iid, int sock) {
  int fl = fcntl(sock, F_GETFL);
  if (fl >= 0 && fcntl(sock, F_SETFL, fl | O_NONBLOCK) == 0) return true;
  int e = errno;
  (void)iid;
  RpcLog("error, O_NONBLOCK failed, %d\n", e);
  return false;
}

int CtlOn(int iid, int epollFd, int op, int sock, uint32_t events, uint16_t port,
          const char* label) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = EventWord(sock, port);
  if (epoll_ctl(epollFd, op, sock, &ev) != 0) {
    RpcLogErrno(iid, label, errno);
    return -1;
  }
  return 0;
}

}  // namespace

int AddSocketForReadEvents(int iid, int epollFd, int sock, uint16_t port) {
  // A socket that cannot be made non-blocking is closed; the process goes on.
  if (!MakeNonBlocking(iid, sock)) {
    close(sock);
    return -1;
  }
  int on = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return CtlOn(iid, epollFd, EPOLL_CTL_ADD, sock, kReadMask, port,
               "epoll-ctl-add pollin for listen");
}

int RpcServer::EpollCtl(int op, int sock, uint32_t events, uint16_t port, const char* label) {
  return CtlOn(iid_, epollFd_, op, sock, events, port, label);
}

int RpcServer::AddSocketToListen(int sock) {
  if (trace() > 4) RpcLog("epoll-ctl-add pollin for listen %d\n", sock);
  if (!MakeNonBlocking(iid_, sock)) {
    close(sock);
    return -1;
  }
  return CtlOn(iid_, epollAcceptFd_, EPOLL_CTL_ADD, sock, kListenMask, 0,
               "epoll-ctl-add pollin for listen");
}

int RpcServer::AddSocketToConnect(int sock, uint16_t port) {
  if (trace() > 4) RpcLog("epoll-ctl-add pollout for connect %d\n", sock);
  return EpollCtl(EPOLL_CTL_ADD, sock, kConnectMask, port, "epoll-ctl-add pollout for connect");
}

int RpcServer::MarkSocketConnected(int sock, uint16_t port) {
  if (trace() > 4) RpcLog("epoll-ctl-mod pollin markconnected %d\n", sock);
  return EpollCtl(EPOLL_CTL_MOD, sock, kReadMask, port, "epoll-ctl-mod pollin markconnected");
}

int RpcServer::AddSocketToWrite(int sock, bool keepRead, uint16_t port) {
  if (trace() > 4) RpcLog("epoll-ctl-mod pollin/out addwrite %d\n", sock);
  return EpollCtl(EPOLL_CTL_MOD, sock, keepRead ? kReadWriteMask : kWriteMask, port,
                  "epoll-ctl-mod pollin/out addwrite");
}

int RpcServer::RemoveSocketFromWrite(int sock, bool keepRead, uint16_t port) {
  if (trace() > 4) RpcLog("epoll-ctl-mod pollin rmwrite %d\n", sock);
  return EpollCtl(EPOLL_CTL_MOD, sock, keepRead ? kReadMask : kNeitherMask, port,
                  "epoll-ctl-mod pollin rmwrite");
}

int RpcServer::StopReadNotify(int sock, bool keepWrite, uint16_t port) {
  if (trace() > 4) RpcLog("stop-read-notify %d\n", sock);
  return EpollCtl(EPOLL_CTL_MOD, sock, keepWrite ? kWriteMask : 0, port,
                  "epoll-ctl-mod pollin/out stop-read-notify");
}

int RpcServer::ResumeReadNotify(int sock, bool keepWrite, uint16_t port) {
  return EpollCtl(EPOLL_CTL_MOD, sock, keepWrite ? kReadWriteMask : kReadMask, port,
                  "epoll-ctl-mod pollin/out resume-read-notify");
}

void RpcServer::RemoveSocketFromListen(int sock) {
  if (trace() > 4) RpcLog("Removed socket from listen %d\n", sock);
  close(sock);
}

int RpcServer::AddOncSocketToListen(int sock) {
  if (!MakeNonBlocking(iid_, sock)) {
    close(sock);
    return -1;
  }
  int on = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return EpollCtl(EPOLL_CTL_ADD, sock, kReadMask, portONC_, "epoll-ctl-add pollin for ONC listen");
}

int RpcServer::ListenOnUdpSocket(int sock) {
  return EpollCtl(EPOLL_CTL_ADD, sock, kListenMask, 0,
                  "epoll-ctl-add pollin for RpcServer::ListenOnUdpSocket");
}

void RpcServer::WatchOtherFd(int fd, FdListenCallback cb) {
  otherListenFd_ = fd;
  fdListenCallback_ = cb;
  EpollCtl(EPOLL_CTL_ADD, fd, kListenMask, 0, "epoll-ctl-add pollin for listen");
}

void RpcServer::PickUpONCSubnets(uint32_t* prefix, uint8_t* shift) {
  if (!acceptSubnetChanged_.exchange(false, std::memory_order_acq_rel)) return;
  std::copy(acceptSubnetPrefix_, acceptSubnetPrefix_ + MaxSubnets, prefix);
  std::copy(acceptSubnetShift_, acceptSubnetShift_ + MaxSubnets, shift);
}

void RpcServer::AcceptNewConnection(int sock, uint16_t port, const uint32_t* prefix,
                                    const uint8_t* shift, int n) {
  if (portONC_ == 0 || port != portONC_) {
    AddSocketForReadEvents(iid_, epollFd_, sock, port);
    return;
  }
  if (prefix[0] != 0 && !IpInGivenSubnets(RpcBinding::GetPeerIp(sock), prefix, shift, n)) {
    if (trace() != 0) {
      RpcLog("Closing ONC request from unmatched ip %x\n", RpcBinding::GetPeerIp(sock));
    }
    close(sock);
    return;
  }
  AddOncSocketToListen(sock);
}

bool RpcServer::AcceptOne(int listenSock, uint16_t port, const uint32_t* prefix,
                          const uint8_t* shift) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int ns = accept4(listenSock, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (ns < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) RpcLog("Accept error %d\n", errno);
    return false;
  }
  uint32_t peer = ntohl(sa.sin_addr.s_addr);
  // ONC peers are filtered by their own subnets (AcceptNewConnection).
  if (listenSock != sockONC_ && whitelistLen_ != 0 &&
      !IpInGivenSubnets(peer, whitelistPrefix_, whitelistShift_, whitelistLen_)) {
    if (trace() != 0) {
      RpcLog("Not in white-list, rejecting %u.%u.%u.%u\n", peer >> 24, (peer >> 16) & 0xFF,
             (peer >> 8) & 0xFF, peer & 0xFF);
    }
    close(ns);
    return true;
  }
  if (trace() != 0) RpcLog("Accept on %d: newsock %d\n", listenSock, ns);
  StartKeepalive(iid_, ns);
  AcceptNewConnection(ns, port, prefix, shift, MaxSubnets);
  return true;
}

void RpcServer::AcceptRequests() {
  g_Dispatch.SetMyCpuQid(0, iid_);
  epoll_event events[MaxEvents];
  uint32_t prefix[MaxSubnets] = {};
  uint8_t shift[MaxSubnets] = {};
  for (;;) {
    PickUpONCSubnets(prefix, shift);
    int n = epoll_wait(epollAcceptFd_, events, MaxEvents, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      RpcLog("*** epoll on accept thread failed %d, error %d %s\n", n, e, strerror(e));
      continue;
    }
    for (int i = 0; i < n; i++) {
      uint64_t word = events[i].data.u64;
      if (word == 0) continue;
      int sock = static_cast<int>(word & 0xFFFFFFFF);
      uint32_t fl = events[i].events;
      if ((fl & kErrMask) != 0) {
        if (trace() > 2) RpcLog("Pollerr: sock %d, err %x\n", sock, fl);
        int idx = IsListenSocket(sock);
        RemoveSocketFromListen(sock);
        if (idx >= 0) Listen(ports_[idx], false, idx);
        continue;
      }
      if ((fl & EPOLLOUT) != 0 && trace() > 1) {
        RpcLog("Pollout: sock %d, isONC %d\n", sock, 0);
      }
      if ((fl & EPOLLIN) != 0) {
        int idx = IsListenSocket(sock);
        if (sock == sockONC_) {
          while (AcceptOne(sock, portONC_, prefix, shift)) {
          }
        } else if (idx >= 0) {
          while (AcceptOne(sock, ports_[idx], prefix, shift)) {
          }
        }
      }
    }
  }
}

void* RpcServer::AcceptThread(void* server) {
  static_cast<RpcServer*>(server)->AcceptRequests();
  return nullptr;
}

void RpcServer::EnterRpcThread() {
  int q = GlobalDispatch::GetRPCQid(serverId_);
  g_Dispatch.SetMyCpuQid(q, iid_);
  availConnectionWASlab.EnsureSlab(serverId_);
  InitScratchSpaceSlab(serverId_);
  RpcBinding::StartCallTimer(serverId_);
}

void RpcServer::Runner() {
  {
    MutexLock l(&engineMtx_);
    EnterRpcThread();
    running_ = true;
  }
  uint32_t prefix[MaxSubnets] = {};
  uint8_t shift[MaxSubnets] = {};
  for (;;) {
    PickUpONCSubnets(prefix, shift);
    RunOnce(true);
  }
}

bool RpcServer::RunOnce(bool mayWait) {
  MutexLock l(&engineMtx_);
  return RunOnceLocked(mayWait);
}

bool RpcServer::RunStepIfIdle(bool (*step)(void* arg), void* arg) {
  // The RPC thread itself, and a step that starts another, post instead.
  thread_local bool t_inStep = false;
  const int rpcQ = GlobalDispatch::GetRPCQid(serverId_);
  if (t_inStep || (g_Dispatch.GetMyInstanceId() == iid_ && g_Dispatch.GetMyCpuQid() == rpcQ)) {
    return false;
  }
  if (!engineMtx_.TryLock()) return false;
  bool ran = false;
  if (running_ && GlobalDispatch::Queue(iid_, rpcQ).Idle()) {
    t_inStep = true;
    ran = step(arg);
    t_inStep = false;
  }
  engineMtx_.Unlock();
  return ran;
}

void RpcServer::WatchStart() {
  // Each side looks at the other's flag after setting its own: a loop
  // about to sleep either sees the watch or is poked out of its sleep.
  watchers_.fetch_add(1);
  if (sleeping_.load()) Poke();
}

void RpcServer::WatchEnd() { watchers_.fetch_sub(1, std::memory_order_relaxed); }

bool RpcServer::RunOnceLocked(bool mayWait) {
  RpcBindingInstance* rbi = GetBindingInstance(iid_, serverId_);
  epoll_event events[MaxEvents];
  bool pending = g_Dispatch.Dispatch(true);
  int timeout = -1;
  int64_t sleepMillis = 0;
  uint64_t now = 0;
  if (pending || !mayWait) {
    timeout = 0;
  } else if (g_Dispatch.TimeTillFirstEvent(&sleepMillis, &now)) {
    timeout = static_cast<int>(std::max<int64_t>(sleepMillis, 1) + kDispatchSlackMillis);
  }
  rbi->RecycleUnusables(static_cast<uint64_t>(Clock::Get()->WallMicros() / 1000000));
  // Callers may start their calls in the meantime (RunStepIfIdle).
  engineMtx_.Unlock();
  // While a caller watches for its reply, the sockets are looked at
  // without sleeping (WatchStart).
  if (timeout != 0) {
    sleeping_.store(true);
    if (watchers_.load() > 0) {
      // Not asleep after all: a watch that starts meanwhile need not poke.
      timeout = 0;
      sleeping_.store(false, std::memory_order_relaxed);
    }
  }
  int n = epoll_wait(epollFd_, events, MaxEvents, timeout);
  sleeping_.store(false, std::memory_order_relaxed);
  engineMtx_.Lock();
  g_Dispatch.MarkInDispatch();
  if (n < 0) {
    int e = errno;
    if (e != EINTR || trace() > 2) RpcLog("*** epoll failed %d, error %d %s\n", n, e, strerror(e));
    return pending;
  }
  for (int i = 0; i < n; i++) {
    uint64_t word = events[i].data.u64;
    if (word == 0) continue;
    int sock = static_cast<int>(word & 0xFFFFFFFF);
    uint16_t port = static_cast<uint16_t>(word >> 48);
    uint32_t fl = events[i].events;
    if ((fl & kErrMask) != 0) {
      if (trace() > 2) {
        RpcLog("Pollerr: sock %d, event %x, epoll: err %x, hup %x, rdhup %x, out %x, in %x\n", sock,
               fl, fl & EPOLLERR, fl & EPOLLHUP, fl & EPOLLRDHUP, fl & EPOLLOUT, fl & EPOLLIN);
      }
      RemoveContextForSocket(sock);
      if (RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
          c != nullptr) {
        // A connect that failed reports its own error (for example
        // ECONNREFUSED) rather than a reset.
        if (c->connectState_ == RpcBinding::Connecting) {
          c->NotifyConnected(0);
          if (RpcBinding::LookupConnection(iid_, serverId_, sock) != c) continue;
        }
        c->CloseConnection(ECONNRESET, false);
      } else {
        RemoveSocketFromListen(sock);
      }
      continue;
    }
    if ((fl & EPOLLOUT) != 0) {
      if (trace() > 1)
        RpcLog("Pollout: sock %d, isONC %d\n", sock, port == portONC_ && portONC_ != 0);
      RpcBinding::Connection* c = RpcBinding::LookupConnection(iid_, serverId_, sock);
      if (c == nullptr) {
        if (trace() > 2) RpcLog("No binding found for sock %d\n", sock);
        RemoveContextForSocket(sock);
        RemoveSocketFromListen(sock);
        continue;
      }
      c->NotifyReadyToWrite(0);
      // Writing may have closed the connection and its socket.
      if (RpcBinding::LookupConnection(iid_, serverId_, sock) != c) continue;
    }
    if ((fl & EPOLLIN) != 0) {
      if (otherListenFd_ >= 0 && sock == otherListenFd_ && fdListenCallback_ != nullptr) {
        if (fdListenCallback_(sock) != 0) {
          fdListenCallback_ = nullptr;
          otherListenFd_ = -1;
          close(sock);
        }
        continue;
      }
      if (trace() > 1) RpcLog("Data: sock %d, isONC %d\n", sock, port == portONC_ && portONC_ != 0);
      DataArrived(sock, port);
    }
  }
  return pending || n > 0;
}

void* RpcServer::Thread(void* server) {
  auto* s = static_cast<RpcServer*>(server);
  pthread_create(&s->acceptTid_, nullptr, AcceptThread, s);
  s->Runner();
  return nullptr;
}

void RpcServer::Run(bool /*unused*/) {
  // A write to a closed connection must fail, not end the process. A host
  // that handles SIGPIPE itself (a Java machine does) keeps its handler.
  struct sigaction cur {};
  if (sigaction(SIGPIPE, nullptr, &cur) == 0 && cur.sa_handler == SIG_DFL) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  }
  if (separateRpcThread_) {
    pthread_create(&mytid_, nullptr, Thread, this);
    g_Dispatch.Dispatch(false);
    return;
  }
  mytid_ = pthread_self();
  Thread(this);
}

}  // namespace tyrn::fs
