// RPC server set-up: environment settings, the host's addresses and names,
// listen sockets, the program table and the loopback wake-up.
#include "fs/rpc/rpc_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/common/env_setting.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_admin_server.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_stats.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

std::atomic<int> numRpcServers{0};

constexpr int kTraceMask = 0x3FFF;
constexpr int kListenLine = 160;
constexpr int kMaxPokeBackoffMillis = 1000;
constexpr int kWhitelistCapacity = 256;

}  // namespace

RpcServer::RpcServer(bool separateRpcThread, const char* clusterName, bool populateHostNames,
                     FILE* traceFp, int iid, int serverId)
    : RpcProgram(ReservedProgramId, 0, RejectUnknownPrograms),
      iid_(iid),
      serverId_(serverId),
      separateRpcThread_(separateRpcThread),
      traceFp_(traceFp != nullptr ? traceFp : stderr) {
  // The library makes its servers with its own numbers.
  RPC_ASSERT(iid >= 0 && iid < kMaxDispatchInstances);
  RPC_ASSERT(serverId >= 0 && serverId < kMaxRpcServers);
  numRpcServers.fetch_add(1);
  GetBindingInstance(iid, serverId);
  g_Server[iid][serverId].store(this, std::memory_order_release);

  if (const char* t = EnvSetting("TYRN_RPCTRACE"); t != nullptr) {
    setTrace(static_cast<int>(std::strtol(t, nullptr, 10)) & kTraceMask);
  }
  if (const char* v = EnvSetting("TYRN_DISABLE_VMSPLICE"); v != nullptr) {
    doVmSplice_ = std::strtol(v, nullptr, 10) != 1;
    if (!doVmSplice_) RpcLog("Splice Disabled\n");
  }
  RpcSecurityHooks* hooks = GetRpcSecurityHooks();
  partOfSecureCluster.store(clusterName != nullptr && hooks != nullptr &&
                            hooks->IsClusterSecure(clusterName));
  if (const char* s = EnvSetting("TYRN_SUBNETS"); s != nullptr) {
    int n = ExtractSubnets(s, subnetPrefix_, subnetShift_, MaxSubnets);
    if (trace() != 0) {
      for (int i = 0; i < n; i++) {
        RpcLog("SUBNET: prefix %x, shift %d\n", subnetPrefix_[i], subnetShift_[i]);
      }
    }
  }
  FindLocalAddresses(populateHostNames);
  timeval tv{};
  DispatchTimeMillis(&tv);
  RpcBindingEpoch[iid][serverId].store(
      static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 100 + tv.tv_usec));
  epollFd_ = epoll_create(512);
  if (epollFd_ < 0) RpcLogErrno(iid_, "epoll create", errno);
  epollAcceptFd_ = epoll_create(16);
  if (epollAcceptFd_ < 0) RpcLogErrno(iid_, "epoll accept create", errno);
  ExportAdminProgram(this);
  RunRpcServerStartHooks(this);
}

RpcServer::~RpcServer() {
  g_Dispatch.SetRpcQueueWaker(iid_, serverId_, nullptr);
  for (int i = 0; i < numPorts_.load(); i++) {
    if (socks_[i] >= 0) close(socks_[i]);
  }
  if (sockONC_ >= 0) close(sockONC_);
  MutexLock l(&pokeMtx_);
  if (wakeupSock_ >= 0) close(wakeupSock_);
  delete[] whitelistPrefix_;
  delete[] whitelistShift_;
}

void RpcServer::FindLocalAddresses(bool populateHostNames) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    RpcLogErrno(iid_, "getifaddrs", errno);
    return;
  }
  int n = 0;
  for (ifaddrs* i = list; i != nullptr && n < MaxIps; i = i->ifa_next) {
    if ((i->ifa_flags & IFF_UP) == 0 || i->ifa_addr == nullptr ||
        i->ifa_addr->sa_family != AF_INET || std::strstr(i->ifa_name, ":~m") != nullptr) {
      continue;
    }
    uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    bool loopback = (ip >> 24) == 127;
    if (!loopback && !IpInAllowedSubnets(ip)) continue;
    ip_[n++] = ip;
    if (loopback) continue;
    numLocalIps_++;
    if (populateHostNames && nHostnames_ < MaxIps) {
      char* buf = hostnameBuf_[nHostnames_];
      char serv[32];
      if (getnameinfo(i->ifa_addr, sizeof(sockaddr_in), buf, 64, serv, sizeof serv, NI_NAMEREQD) ==
              0 &&
          !HostNameExists(buf)) {
        hostnames_[nHostnames_++] = buf;
      }
    }
  }
  freeifaddrs(list);
}

int RpcServer::ExtractSubnets(const char* text, uint32_t* prefix, uint8_t* shift, int capacity) {
  std::string copy(text);
  int n = 0;
  size_t pos = 0;
  while (n < capacity && pos <= copy.size()) {
    size_t comma = copy.find(',', pos);
    std::string entry =
        copy.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? copy.size() + 1 : comma + 1;
    if (entry.empty()) {
      if (comma == std::string::npos) break;
      continue;
    }
    size_t slash = entry.find('/');
    if (slash == std::string::npos) break;
    uint32_t v = 0;
    int parts = 0;
    size_t p = 0;
    std::string addr = entry.substr(0, slash);
    while (parts < 4 && p <= addr.size()) {
      size_t dot = addr.find('.', p);
      std::string part = addr.substr(p, dot == std::string::npos ? std::string::npos : dot - p);
      v = v * 256 + static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10));
      parts++;
      if (dot == std::string::npos) break;
      p = dot + 1;
    }
    for (; parts < 4; parts++) v *= 256;
    long bits = std::strtol(entry.c_str() + slash + 1, nullptr, 10);
    if (bits > 32 || bits < 0) break;
    int sh = 32 - static_cast<int>(bits);
    prefix[n] = v >> (sh % 32);
    shift[n] = static_cast<uint8_t>(sh);
    n++;
  }
  if (n < capacity) {
    prefix[n] = 0;
    shift[n] = 0;
  }
  return n;
}

bool RpcServer::IpInGivenSubnets(uint32_t ip, const uint32_t* prefix, const uint8_t* shift,
                                 int count) {
  if (count <= 0 || prefix[0] == 0) return true;
  for (int i = 0; i < count; i++) {
    if (prefix[i] == 0) return false;
    if ((ip >> (shift[i] % 32)) == prefix[i]) return true;
  }
  return false;
}

bool RpcServer::IpInAllowedSubnets(uint32_t ip) const {
  return IpInGivenSubnets(ip, subnetPrefix_, subnetShift_, MaxSubnets);
}

void RpcServer::InitWhiteList(const char* subnets) {
  std::string text = std::string("127.0.0.0/8,") + (subnets != nullptr ? subnets : "");
  delete[] whitelistPrefix_;
  delete[] whitelistShift_;
  whitelistPrefix_ = new uint32_t[kWhitelistCapacity + 1];
  whitelistShift_ = new uint8_t[kWhitelistCapacity + 1];
  whitelistLen_ = kWhitelistCapacity;
  ExtractSubnets(text.c_str(), whitelistPrefix_, whitelistShift_, kWhitelistCapacity);
}

void RpcServer::AcceptONCRequestsOnlyFrom(const char* subnets, CallbackFunc cb, void* arg,
                                          RpcWorkArea* /*wa*/) {
  ExtractSubnets(subnets != nullptr && *subnets != '\0' ? subnets : "127.0.0.1/8",
                 acceptSubnetPrefix_, acceptSubnetShift_, MaxSubnets);
  acceptSubnetChanged_.store(true, std::memory_order_release);
  cb(arg, 0);
}

int RpcServer::Listen(int port, bool isONC, int portIdx) {
  // The slot holds no socket until this one listens: a closed descriptor
  // left there could be given to the next connection and taken for a
  // listen socket.
  if (isONC) {
    sockONC_ = -1;
  } else {
    socks_[portIdx] = -1;
  }
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    int e = errno;
    RpcLogRaw(iid_, "socket: error %d\n", e);
    return -e;
  }
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = errno;
    RpcLogRaw(iid_, "%s: %d: bind: error %d\n", "Listen", kListenLine, e);
    close(sock);
    return -e;
  }
  socklen_t len = sizeof sa;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    int e = errno;
    RpcLogRaw(iid_, "getsockname: error %d\n", e);
    close(sock);
    return -e;
  }
  uint16_t bound = ntohs(sa.sin_port);
  if (listen(sock, ListenBacklog) != 0) {
    int e = errno;
    RpcLogRaw(iid_, "listen: error %d\n", e);
    close(sock);
    return -e;
  }
  if (isONC) {
    portONC_ = bound;
    sockONC_ = sock;
  } else {
    socks_[portIdx] = sock;
    ports_[portIdx] = bound;
    int zero = 0;
    ListenPort[iid_][serverId_].compare_exchange_strong(zero, bound);
  }
  AddSocketToListen(sock);
  return bound;
}

int RpcServer::ListenOn(int port, bool isWellKnownServer) {
  int idx = numPorts_.load();
  if (idx > 3) return -7;
  int n = 0;
  while (n < MaxIps && ip_[n] != 0) {
    if (trace() != 0) {
      RpcLog("Using IP %d.%d.%d.%d:%d\n", IpByte(ip_[n], 0), IpByte(ip_[n], 1), IpByte(ip_[n], 2),
             IpByte(ip_[n], 3), port);
    }
    n++;
  }
  int r = Listen(port, false, idx);
  if (r <= 0) return r;
  numPorts_.store(idx + 1);
  // Posts may wake the RPC thread from now on: the wake-up goes to this port.
  if (idx == 0) g_Dispatch.SetRpcQueueWaker(iid_, serverId_, this);
  uint16_t p = static_cast<uint16_t>(isWellKnownServer ? r : port);
  // A binding on port 0 is in no table, so nobody could ever find it.
  if (n > 0 && p != 0) {
    RpcBinding* b =
        RpcBinding::GetBindingTo(n, ip_, p, p, 0, false, nullptr, 1, false, false, serverId_);
    if (b != nullptr) {
      b->doNotTimeout_ = 1;
      b->allowImpersonation_ = 1;
      b->setConnectState(RpcBinding::Local);
    }
  }
  return r;
}

int RpcServer::IsListenSocket(int sock) const {
  for (int i = 0; i < numPorts_.load(); i++) {
    if (socks_[i] == sock) return i;
  }
  return -1;
}

bool RpcServer::ExportProgram(RpcProgram* program, int cpuQ) {
  const uint32_t programId = program->programId_;
  // Numbers from Java are checked before they get here.
  RPC_ASSERT(programId != ReservedProgramId);
  program->cpuQ_ = cpuQ;
  MutexLock l(&pokeMtx_);
  std::atomic<RpcProgram*>& head = programs_[program->programId_ % ProgramTabSize];
  program->next_ = head.load(std::memory_order_relaxed);
  head.store(program, std::memory_order_release);
  return true;
}

RpcProgram* RpcServer::LookupProgram(uint32_t programId) {
  for (RpcProgram* p = programs_[programId % ProgramTabSize].load(std::memory_order_acquire);
       p != nullptr; p = p->next_) {
    if (p->programId_ == programId) return p;
  }
  return nullptr;
}

bool RpcServer::PokeOnce() {
  const int len =
      partOfSecureCluster.load() ? rpcframe::kSecurePreambleLen : rpcframe::kPlainPreambleLen;
  uint8_t zeros[rpcframe::kSecurePreambleLen] = {};
  if (wakeupSock_ >= 0 && send(wakeupSock_, zeros, len, MSG_NOSIGNAL) == len) return true;
  if (wakeupSock_ >= 0) close(wakeupSock_);
  wakeupSock_ = -1;
  int sock = -1;
  constexpr uint32_t kLoopback = 0x7F000001;
  if (ConnectTo(iid_, serverId_, kLoopback, ports_[0], &sock, false) != 0) return false;
  wakeupSock_ = sock;
  return send(wakeupSock_, zeros, len, MSG_NOSIGNAL) == len;
}

void RpcServer::Poke() {
  if (poked_.load(std::memory_order_acquire)) return;
  MutexLock l(&pokeMtx_);
  if (poked_.load(std::memory_order_acquire)) return;
  poked_.store(true, std::memory_order_release);
  RpcStatsOf(iid_).pokes.fetch_add(1, std::memory_order_relaxed);
  // A failing wake-up backs off rather than spinning on the poster's thread.
  while (!PokeOnce()) {
    pokeBackoffMillis_ = std::min(kMaxPokeBackoffMillis, std::max(1, pokeBackoffMillis_ * 2));
    usleep(static_cast<useconds_t>(pokeBackoffMillis_) * 1000);
  }
  pokeBackoffMillis_ = 0;
}

void RpcServer::ClearPoked() {
  MutexLock l(&pokeMtx_);
  poked_.store(false, std::memory_order_release);
}

bool RpcServer::IsLocalIP(uint32_t ip) const {
  for (int i = 0; i < MaxIps && ip_[i] != 0; i++) {
    if (ip_[i] == ip) return true;
  }
  return false;
}

int RpcServer::GetLocalIpAddresses(uint32_t* ips, int max) const {
  int n = 0;
  for (int i = 0; i < MaxIps && ip_[i] != 0 && n < max; i++) {
    if ((ip_[i] >> 24) != 127) ips[n++] = ip_[i];
  }
  return n;
}

int RpcServer::GetLocalHostnames(char*** names, int* count) {
  if (nHostnames_ == 0) return -1;
  *names = hostnames_;
  *count = nHostnames_;
  return 0;
}

bool RpcServer::HostNameExists(const char* name) const {
  for (int i = 0; i < nHostnames_; i++) {
    if (std::strcmp(hostnames_[i], name) == 0) return true;
  }
  return false;
}

}  // namespace tyrn::fs
