#include "bench/rpc_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fs/proto/proto_io.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_program.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::bench {
namespace {

constexpr const char* kServeFlag = "--serve-rpc-peer";
constexpr uint32_t kMaxBareReply = 4u << 20;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

bool ReadFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// ---- The serving side, in the peer process.

const std::vector<uint8_t>& ReplyBytes() {
  static auto* bytes = new std::vector<uint8_t>(kMaxBareReply, 0x5A);
  return *bytes;
}

struct Answer {
  fs::RpcWorkArea wa;
  fs::Key reply;
  iovec iov{};
};

void Sent(void* arg, int /*err*/) { delete static_cast<Answer*>(arg); }

void ServeEcho(fs::RpcBinding* b, fs::RpcCallContext* ctx) {
  auto* a = new Answer;
  fs::ParseMessage(&a->reply, ctx->decryptedMsg, ctx->decryptedMsgLen);
  if (ctx->procedureId == kPeerDataOut) {
    size_t n = std::min<size_t>(std::strtoul(a->reply.key().c_str(), nullptr, 10), kMaxBareReply);
    a->iov = {const_cast<uint8_t*>(ReplyBytes().data()), n};
    b->SendReply(ctx, &a->reply, -1, nullptr, 1, &a->iov, Sent, a, &a->wa);
    return;
  }
  b->SendReply(ctx, &a->reply, -1, nullptr, 0, nullptr, Sent, a, &a->wa);
}

void ServeBare(int fd) {
  std::vector<char> request;
  BareRequest r{};
  while (ReadFull(fd, &r, sizeof r)) {
    request.resize(r.requestLen);
    if (!ReadFull(fd, request.data(), request.size())) break;
    if (!WriteFull(fd, ReplyBytes().data(), std::min(r.replyLen, kMaxBareReply))) break;
  }
  close(fd);
}

int ListenLoopback(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    Die("bare listen");
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

// The peer: reports its ports on `reportFd` and serves until its parent
// goes, which closes `parentFd`.
[[noreturn]] void ServePeer(int reportFd, int parentFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  RpcPeer ports;
  int rpcPort = fs::RpcThr::Initialize(0, nullptr, 0, nullptr, false);
  if (rpcPort <= 0) Die("engine start");
  ports.rpcPort = static_cast<uint16_t>(rpcPort);
  auto* echo = new fs::RpcProgram(kRpcPeerProgram, fs::CpuQ_Rpc, ServeEcho);
  fs::GetServer(0, 0)->ExportProgram(echo, fs::CpuQ_Rpc);
  int listenFd = ListenLoopback(&ports.barePort);
  std::thread([listenFd] {
    for (;;) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread(ServeBare, fd).detach();
    }
  }).detach();
  if (!WriteFull(reportFd, &ports, sizeof ports)) Die("report ports");
  close(reportFd);
  char c;
  while (read(parentFd, &c, 1) > 0) {
  }
  std::_Exit(0);
}

}  // namespace

bool MaybeServeRpcPeer(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], kServeFlag) != 0) return false;
  ServePeer(std::atoi(argv[2]), std::atoi(argv[3]));
}

int SpawnSelf(const char* flag) {
  int report[2], parent[2];
  if (pipe(report) != 0 || pipe(parent) != 0) Die("pipe");
  std::string self = "/proc/self/exe", f = flag;
  std::string r = std::to_string(report[1]), p = std::to_string(parent[0]);
  char* args[] = {self.data(), f.data(), r.data(), p.data(), nullptr};
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    // Only what is safe after fork until exec: the peer starts afresh.
    close(report[0]);
    close(parent[1]);
    execv(args[0], args);
    _exit(127);
  }
  close(report[1]);
  close(parent[0]);
  // parent[1] stays open, with close-on-exec, for the life of this process.
  fcntl(parent[1], F_SETFD, FD_CLOEXEC);
  return report[0];
}

const RpcPeer& GetRpcPeer() {
  static const RpcPeer peer = [] {
    int reportFd = SpawnSelf(kServeFlag);
    RpcPeer ports;
    if (!ReadFull(reportFd, &ports, sizeof ports)) Die("peer start");
    close(reportFd);
    // An engine that an earlier benchmark started serves as well.
    if (fs::RpcThr::Initialize(0, nullptr, 0, nullptr, false) <= 0 && fs::RpcThr::Port() <= 0) {
      Die("engine start");
    }
    return ports;
  }();
  return peer;
}

int ConnectBarePeer() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(GetRpcPeer().barePort);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace tyrn::bench
