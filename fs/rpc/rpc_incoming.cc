// Incoming bindings and peers: which binding a connection opened by another
// process belongs to, the binding of a program served in this process, and
// who a peer is.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "fs/proto/rpcheader.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Gives connection c the socket; it becomes usable (or authenticates).
void Attach(RpcBinding* b, RpcBinding::Connection* c, int sock) {
  c->readDataMode_ = false;
  c->sock_ = sock;
  c->myConnId_ = ++b->nextConnId_;
  b->AddConnectionToSocketTab(c);
  if (b->secure_ && b->connectState() != RpcBinding::Connected) {
    c->connectState_ = RpcBinding::Authenticating;
    b->setConnectState(RpcBinding::Authenticating);
  } else {
    c->connectState_ = RpcBinding::Connected;
    b->SetConnected(c);
  }
}

// Whether one of the addresses belongs to a secure binding already.
bool AdvertisesSecureBinding(RpcBindingInstance* r, const uint32_t* ips, int count, uint16_t port,
                             uint32_t natIp, uint16_t listenPort) {
  MutexLock l(&r->wkBindingMtx);
  for (int i = 0; i < count; i++) {
    RpcBinding* b = r->LookupWKBinding(ips[i], port, natIp, listenPort, true);
    if (b != nullptr && b->secure_) return true;
  }
  return false;
}

// Whether b is an incoming secure binding on which `uid` agreed `key`
// through `listenPort`. An outgoing binding of this process holds the same
// key when it calls its own serving half, but never a peer's ticket.
bool AgreedSessionKey(RpcBinding* b, const Key& key, uint32_t uid, uint16_t listenPort) {
  RpcBinding::ConnectState s = b->connectState();
  if (!b->anon_.load() || b->secure_ == 0 || b->listenPort_ != listenPort ||
      b->ticketObtained_ == nullptr || b->ticketObtained_->usercreds().uid() != uid ||
      (s != RpcBinding::Connected && s != RpcBinding::Authenticating)) {
    return false;
  }
  Key mine;
  return (b->GetSessionKey(&mine) && mine.key() == key.key()) ||
         (b->prevSessionKey_ != nullptr && b->prevSessionKey_->key() == key.key());
}

}  // namespace

RpcBinding::Connection* RpcBinding::JoinSessionPeer(const Key& key, uint32_t uid, int sock,
                                                    uint16_t listenPort, int serverId) {
  if (key.key().empty()) return nullptr;
  RpcBindingInstance* r = GetBindingInstance(g_Dispatch.GetMyInstanceId(), serverId);
  RpcBinding* b = nullptr;
  for (Connection* head : r->allConnections_) {
    for (Connection* c = head; c != nullptr && b == nullptr; c = c->hnext_) {
      if (AgreedSessionKey(c->binding_, key, uid, listenPort)) b = c->binding_;
    }
    if (b != nullptr) break;
  }
  if (b == nullptr) return nullptr;
  uint32_t a = GetPeerIp(sock);
  for (int i = 0; i < b->numIps(); i++) {
    Connection& c = b->peer_[i];
    if ((c.connectState_ == Disconnect || c.connectState_ == Failed) && c.sock_ < 0) {
      c.ip_ = a;
      Attach(b, &c, sock);
      return &c;
    }
  }
  MutexLock l(&r->wkBindingMtx);
  if (b->numIps() >= MaxIps) return nullptr;
  b->AppendAddress(a, false);
  Connection* c = &b->peer_[b->numIps() - 1];
  Attach(b, c, sock);
  return c;
}

RpcBinding::Connection* RpcBinding::CreateAnon(int sock, uint32_t ip, uint16_t listenPort,
                                               int serverId, bool isONC) {
  int iid = g_Dispatch.GetMyInstanceId();
  RpcBinding* b = GetBindingInstance(iid, serverId)->AllocRpcBinding();
  b->anon_.store(true);
  b->serverId_ = static_cast<uint32_t>(serverId);
  b->iid_ = static_cast<uint8_t>(iid);
  b->epoch_ = NextBindingEpoch(iid, serverId);
  RpcServer* server = GetServer(iid, serverId);
  b->peerLocal_ = server != nullptr && server->IsLocalIP(ip);
  b->listenPort_ = listenPort;
  b->secure_ = isONC ? 0 : (partOfSecureCluster.load() ? 1 : 0);
  b->isONC_ = isONC;
  Connection& c = b->peer_[0];
  c.readDataMode_ = false;
  c.ip_ = ip;
  c.sock_ = sock;
  c.myConnId_ = ++b->nextConnId_;
  b->numIps_.store(1, std::memory_order_release);
  b->AddConnectionToSocketTab(&c);
  if (b->secure_) {
    b->ipsConnected_.store(0);
    b->setConnectState(Authenticating);
    c.connectState_ = Authenticating;
  } else {
    b->ipsConnected_.store(1);
    b->setConnectState(Connected);
    c.connectState_ = Connected;
  }
  return &c;
}

RpcBinding::Connection* RpcBinding::FindExistingOrCreateAnon(const RpcHeader* hdr, int sock,
                                                             uint16_t listenPort, int keyType,
                                                             int serverId, bool ticketOpened) {
  for (;;) {
    int iid = g_Dispatch.GetMyInstanceId();
    RpcBindingInstance* r = GetBindingInstance(iid, serverId);
    RpcServer* server = GetServer(iid, serverId);
    uint32_t a = GetPeerIp(sock);
    if ((a >> 24) == 127) return CreateAnon(sock, a, listenPort, serverId, false);
    // On a secure cluster only a peer whose ticket was opened may claim the
    // addresses it advertises.
    if (partOfSecureCluster.load() && !ticketOpened) {
      return CreateAnon(sock, a, listenPort, serverId, false);
    }
    int n = hdr->ipaddr_size();
    bool listed = false;
    for (int i = 0; i < n && !listed; i++) listed = hdr->ipaddr(i) == a;
    uint32_t ips[MaxIps];
    int count = 0;
    uint32_t natIp = 0;
    if (listed) {
      for (int i = 0; i < n && count < MaxIps; i++) ips[count++] = hdr->ipaddr(i);
    } else if (n > 1) {
      uint32_t f = hdr->ipaddr(0);
      RpcLog(
          "Connection %d came on %d.%d.%d.%d. But, peer %d.%d.%d.%d:%d did not advertise "
          "this ip\n",
          sock, IpByte(a, 0), IpByte(a, 1), IpByte(a, 2), IpByte(a, 3), IpByte(f, 0), IpByte(f, 1),
          IpByte(f, 2), IpByte(f, 3), hdr->has_port() ? static_cast<int>(hdr->port()) : 0);
      return nullptr;
    } else if (n == 0) {
      return nullptr;
    } else {
      ips[count++] = hdr->ipaddr(0);
      natIp = a;
      a = hdr->ipaddr(0);
    }
    // Nor may it add addresses to a secure binding.
    if (!ticketOpened && AdvertisesSecureBinding(r, ips, count, static_cast<uint16_t>(hdr->port()),
                                                 natIp, listenPort)) {
      return CreateAnon(sock, GetPeerIp(sock), listenPort, serverId, false);
    }
    RpcBinding* b = GetBindingTo(count, ips, static_cast<uint16_t>(hdr->port()), listenPort, natIp,
                                 true, nullptr, keyType, false, false, serverId);
    if (b == nullptr) return nullptr;
    // A secure binding is never joined by a connection whose ticket was not
    // opened.
    if (b->secure_ && !ticketOpened)
      return CreateAnon(sock, GetPeerIp(sock), listenPort, serverId, false);
    Connection* dups[MaxIps];
    int ndups = 0;
    bool restart = false;
    bool needSlot = false;
    for (int i = 0; i < b->numIps() && !restart; i++) {
      Connection& c = b->peer_[i];
      if (c.ip_ != a) continue;
      if ((c.connectState_ == Disconnect || c.connectState_ == Failed) && c.sock_ < 0) {
        Attach(b, &c, sock);
        return &c;
      }
      needSlot = true;
      if (b->anon_.load()) {
        dups[ndups++] = &c;
        if (server != nullptr && ndups >= server->numLocalIps()) {
          uint32_t low = b->LowestPeerIp();
          for (int k = 0; k < ndups; k++) {
            RpcLog("Closing connection %d from %d.%d.%d.%d:%d\n", dups[k]->sock_, IpByte(low, 0),
                   IpByte(low, 1), IpByte(low, 2), IpByte(low, 3), b->port_);
            dups[k]->CloseConnection(ECONNRESET, false);
          }
          restart = true;
        }
      }
    }
    if (restart) continue;
    (void)needSlot;
    if (b->numIps() < MaxIps) {
      MutexLock l(&r->wkBindingMtx);
      if (b->numIps() < MaxIps) {
        b->AppendAddress(a, false);
        Connection* c = &b->peer_[b->numIps() - 1];
        Attach(b, c, sock);
        return c;
      }
    }
    RpcLog(
        "Dropping connection as there are too many connection in BindingIt might be a case "
        "of duplicate Ips or slow connections\n");
    RpcLog("Connection in questions are::\n");
    for (int i = 0; i < b->numIps(); i++) {
      Connection& c = b->peer_[i];
      uint32_t ip = c.ip_ != 0 ? c.ip_ : GetPeerIp(c.sock_);
      RpcLog("%d.%d.%d.%d:%d\n", IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3),
             b->port_);
    }
    b->newIpsDropped_ = true;
    return nullptr;
  }
}

void RpcBinding::VerifyBinding(const uint32_t* ips, int numIps, const char* clusterName) {
  if (clusterName == nullptr || clusterName_ == nullptr ||
      std::strcmp(clusterName, clusterName_.get()) == 0) {
    return;
  }
  // The line names the first reported address the binding does not have.
  for (int i = 0; i < numIps; i++) {
    bool known = false;
    for (int k = 0; k < this->numIps() && !known; k++) known = peer_[k].ip_ == ips[i];
    if (!known) {
      RpcLog("This node now has an IP address %d.%d.%d.%d that was not reported earlier\n",
             IpByte(ips[i], 0), IpByte(ips[i], 1), IpByte(ips[i], 2), IpByte(ips[i], 3));
      break;
    }
  }
  FILE* f = RpcTraceStream(iid_);
  RpcLog("This node was earlier reported as belonging to cluster %s, with the IP addresses:",
         clusterName_.get());
  for (int k = 0; k < this->numIps(); k++) {
    std::fprintf(f, " %d.%d.%d.%d", IpByte(peer_[k].ip_, 0), IpByte(peer_[k].ip_, 1),
                 IpByte(peer_[k].ip_, 2), IpByte(peer_[k].ip_, 3));
  }
  std::fprintf(f, "\n");
  RpcLog(
      "This node is now reported to belong to cluster %s and has the following IP "
      "addresses:",
      clusterName);
  for (int i = 0; i < numIps; i++) {
    std::fprintf(f, " %d.%d.%d.%d", IpByte(ips[i], 0), IpByte(ips[i], 1), IpByte(ips[i], 2),
                 IpByte(ips[i], 3));
  }
  std::fprintf(f, "\n");
  std::fflush(f);
}

RpcBinding* RpcBinding::GetLocalBindingTo(RpcProgram* prog) {
  int iid = g_Dispatch.GetMyInstanceId();
  RpcBinding* b = GetBindingInstance(iid, 0)->AllocRpcBinding();
  b->peerLocal_ = true;
  b->iid_ = static_cast<uint8_t>(iid);
  b->serverId_ = 0;
  uint32_t ips[MaxIps];
  RpcServer* server = GetServer(iid, 0);
  int n = server != nullptr ? server->GetLocalIpAddresses(ips, MaxIps) : 0;
  b->peer_[0].ip_ = n > 0 ? ips[0] : kLoopback;
  b->numIps_.store(1, std::memory_order_release);
  b->cpuQ_ = static_cast<uint8_t>(prog->CpuQ(0) & 0x3F);
  b->doNotTimeout_ = 1;
  b->allowImpersonation_ = 1;
  b->setConnectState(Program);
  return b;
}

uint32_t RpcBinding::LowestPeerIp() {
  int k = ipsConnected_.load(std::memory_order_relaxed);
  if (k == 0) return peer_[0].ip_;
  uint32_t low = 0;
  for (int i = 0; i < k && i < MaxIps; i++) {
    uint32_t ip = peer_[i].ip_;
    if (ip != 0 && (low == 0 || ip < low)) low = ip;
  }
  return low;
}

uint64_t RpcBinding::GetPeer() {
  uint32_t low = lowestIp_.load(std::memory_order_relaxed);
  if (low == 0) {
    low = LowestPeerIp();
    lowestIp_.store(low, std::memory_order_relaxed);
  }
  return PackEndpoint(low, port_);
}

uint64_t RpcBinding::Connection::GetPeer() {
  if (ip_ == 0) ip_ = GetPeerIp(sock_);
  return PackEndpoint(ip_, binding_->port_);
}

void RpcBinding::GetPeer(int sock, uint32_t* ip, uint16_t* port) {
  if (ip == nullptr || port == nullptr) return;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    RpcLog("GetPeer getpeername: error %d for socket %d\n", errno, sock);
    return;
  }
  *ip = ntohl(sa.sin_addr.s_addr);
  *port = ntohs(sa.sin_port);
}

uint32_t RpcBinding::GetPeerIp(int sock) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (sock < 0 || getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    RpcLog("GetPeerIp getpeername: error %d for socket %d\n", errno, sock);
    return 0;
  }
  return ntohl(sa.sin_addr.s_addr);
}

}  // namespace tyrn::fs
