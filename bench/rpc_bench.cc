// The RPC engine against bare loopback exchanges with a peer process:
//  - rpc_latency: one small blocking call, against 64 bytes sent and
//    received through an I/O thread woken by an eventfd, watching its
//    socket with epoll and waking the caller with a semaphore;
//  - rpc_concurrency: calls a second from 16 callers, against one caller;
//  - rpc_bulk: calls whose reply carries 1 MiB of data, against a blocking
//    socket fetching the same bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/rpc_peer.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::bench {
namespace {

constexpr size_t kSmall = 64;
constexpr uint32_t kBulk = 1u << 20;
constexpr int kCallers = 16;
constexpr uint32_t kLoopback = 0x7F000001;

fs::RpcBinding* PeerBinding() {
  static fs::RpcBinding* b = fs::RpcBinding::GetBindingTo(
      1, &kLoopback, GetRpcPeer().rpcPort, static_cast<uint16_t>(fs::ListenPort[0][0].load()), 0,
      false, nullptr, 1, false, false, 0);
  return b;
}

int Call(uint16_t procedure, const std::string& key, iovec* out) {
  fs::Key req;
  req.set_key(key);
  fs::Key resp;
  return fs::RpcThr::SendRequest(PeerBinding(), kRpcPeerProgram, procedure, &req, 0, nullptr, &resp,
                                 out == nullptr ? 0 : 1, out);
}

void CallOrDie(uint16_t procedure, const std::string& key, iovec* out) {
  if (Call(procedure, key, out) != 0) std::abort();
}

uint64_t SmallCalls(uint64_t n) {
  static const std::string key(kSmall, 'k');
  for (uint64_t i = 0; i < n; i++) CallOrDie(kPeerEcho, key, nullptr);
  return n;
}

// ---- rpc_latency

// The plainest asynchronous exchange: the caller wakes an I/O thread,
// which sends the request, collects the reply and posts the caller's
// semaphore.
class BareIoThread {
 public:
  BareIoThread()
      : sock_(ConnectBarePeer()), wake_(eventfd(0, EFD_CLOEXEC)), epoll_(epoll_create1(0)) {
    sem_init(&done_, 0, 0);
    Watch(wake_);
    Watch(sock_);
    std::thread([this] { Run(); }).detach();  // runs for the life of the program
  }

  void Exchange() {
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) != sizeof one) std::abort();
    while (sem_wait(&done_) != 0) {
    }
  }

 private:
  void Watch(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) std::abort();
  }

  void Run() {
    struct {
      BareRequest hdr{kSmall, kSmall};
      char body[kSmall] = {};
    } request;
    char reply[kSmall];
    size_t got = 0;
    for (;;) {
      epoll_event evs[2];
      int n = epoll_wait(epoll_, evs, 2, -1);
      for (int i = 0; i < n; i++) {
        if (evs[i].data.fd == wake_) {
          uint64_t v;
          if (read(wake_, &v, sizeof v) != sizeof v) std::abort();
          if (write(sock_, &request, sizeof request) != sizeof request) std::abort();
        } else {
          ssize_t r = recv(sock_, reply + got, sizeof reply - got, MSG_DONTWAIT);
          if (r <= 0) std::abort();
          got += static_cast<size_t>(r);
          if (got == sizeof reply) {
            got = 0;
            sem_post(&done_);
          }
        }
      }
    }
  }

  const int sock_;
  const int wake_;
  const int epoll_;
  sem_t done_;
};

uint64_t BareExchanges(uint64_t n) {
  static auto* io = new BareIoThread;
  for (uint64_t i = 0; i < n; i++) io->Exchange();
  return n;
}

// ---- rpc_concurrency

uint64_t ManyCallers(uint64_t n) {
  uint64_t each = std::max<uint64_t>(1, n / kCallers);
  std::vector<std::thread> callers;
  callers.reserve(kCallers);
  for (int c = 0; c < kCallers; c++) callers.emplace_back([each] { SmallCalls(each); });
  for (std::thread& t : callers) t.join();
  return each * kCallers;
}

// ---- rpc_bulk

std::vector<uint8_t>& BulkBuffer() {
  static auto* buf = new std::vector<uint8_t>(kBulk);
  return *buf;
}

uint64_t BulkCalls(uint64_t n) {
  static const std::string key = std::to_string(kBulk);
  iovec out{BulkBuffer().data(), kBulk};
  for (uint64_t i = 0; i < n; i++) CallOrDie(kPeerDataOut, key, &out);
  return n * kBulk;
}

uint64_t BareBulk(uint64_t n) {
  static const int fd = ConnectBarePeer();
  struct {
    BareRequest hdr{16, kBulk};
    char body[16] = {};
  } request;
  for (uint64_t i = 0; i < n; i++) {
    if (write(fd, &request, sizeof request) != sizeof request) std::abort();
    size_t got = 0;
    while (got < kBulk) {
      ssize_t r = read(fd, BulkBuffer().data() + got, kBulk - got);
      if (r <= 0) std::abort();
      got += static_cast<size_t>(r);
    }
  }
  return n * kBulk;
}

void StartPeer() { GetRpcPeer(); }

const bool kRegistered =
    Register({"rpc_latency", Unit::kMicroseconds, SmallCalls, BareExchanges, StartPeer}) &&
    Register({"rpc_concurrency", Unit::kOpsPerSecond, ManyCallers, SmallCalls, StartPeer}) &&
    Register({"rpc_bulk", Unit::kMBps, BulkCalls, BareBulk, StartPeer});

}  // namespace
}  // namespace tyrn::bench
