// Bindings and the binding table: finding or creating the binding of a
// server, allocation, recycling and taking bindings out of service.
#include <cstring>

#include "fs/common/clock.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"

namespace tyrn::fs {

std::atomic<int> RpcBinding::timeoutSeconds_{300};
std::atomic<int> RpcBinding::connectTimeoutMillis_{0};
std::atomic<int> RpcBinding::numInstances_{1};

namespace {

std::unique_ptr<char[]> CopyName(const char* name) {
  if (name == nullptr) return nullptr;
  size_t n = std::strlen(name) + 1;
  auto copy = std::make_unique<char[]>(n);
  std::memcpy(copy.get(), name, n);
  return copy;
}

uint64_t NowSecs() { return static_cast<uint64_t>(Clock::Get()->WallMicros() / 1000000); }

// Fetches the ticket of (keyType, cluster) into b when the security layer
// has one.
void FetchTicket(RpcBinding* b, int keyType, const char* cluster) {
  RpcSecurityHooks* hooks = GetRpcSecurityHooks();
  if (hooks == nullptr || cluster == nullptr) return;
  TicketAndKey tk;
  if (hooks->GetTicketAndKeyForCluster(keyType, cluster, &tk) == 0) b->SetTicketAndKey(tk);
}

// Queues b for recycling and takes its addresses out of the well-known
// table.
void TakeOutOfService(RpcBindingInstance* r, RpcBinding* b) REQUIRES(r->wkBindingMtx) {
  r->AddUnusable(b);
  if (b->port_ == 0) return;
  for (int i = 0; i < b->numIps(); i++) {
    if (b->conn(i)->wellKnownConnection_) r->UnlinkWK(b->conn(i));
  }
}

}  // namespace

RpcBinding::RpcBinding() { Reset(); }

void RpcBinding::Reset() {
  serverIdx = 0;
  lastFailureTime = 0;
  lowestIp_.store(0, std::memory_order_relaxed);
  epoch_ = 0;
  nextConnId_ = 0;
  port_ = 0;
  listenPort_ = 0;
  ipsConnected_.store(0, std::memory_order_relaxed);
  isONC_ = false;
  newIpsDropped_ = false;
  peerLocal_ = false;
  nextXmitPeer_ = 0;
  cpuQ_ = 0;
  iid_ = 0;
  serverId_ = 0;
  anon_.store(false, std::memory_order_relaxed);
  doNotTimeout_ = 0;
  failAllOnTimeout_ = 0;
  allowImpersonation_ = 0;
  secure_ = 0;
  ticketRefresh_ = 0;
  natIp_ = 0;
  nextCallId_ = 0;
  for (Connection& c : peer_) {
    c = Connection{};
    c.binding_ = this;
  }
  chead_ = ctail_ = nullptr;
  nextFree_ = nullptr;
  xmitHead_ = xmitTail_ = nullptr;
  keyType_ = 1;
  clusterName_.reset();
  ticketObtained_.reset();
  unusedSessionKey_.reset();
  prevSessionKey_.reset();
  nextSessionKey_.reset();
  renewalEra_ = 0;
  keyNum_ = 0;
  connectState_.store(Disconnect, std::memory_order_relaxed);
  numIps_.store(0, std::memory_order_relaxed);
  MutexLock l(&keyMtx_);
  sessionKey_.reset();
  ticketAndKeyToUse_.reset();
}

int RpcBinding::Connection::index() const { return static_cast<int>(this - binding_->peer_); }

RpcBindingInstance* RpcBinding::rbi() const { return GetBindingInstance(iid_, serverId_); }

void RpcBinding::AppendAddress(uint32_t ip, bool wellKnown) {
  int idx = numIps();
  Connection& c = peer_[idx];
  c.ip_ = ip;
  c.wellKnownConnection_ = wellKnown;
  c.binding_ = this;
  RpcBindingInstance* r = rbi();
  r->wkBindingMtx.AssertHeld();
  if (wellKnown && port_ != 0) r->LinkWK(&c);
  // Publishes the filled entry to the RPC thread.
  numIps_.store(static_cast<uint8_t>(idx + 1), std::memory_order_release);
}

RpcBinding* RpcBinding::GetBindingTo(int count, const uint32_t* ips, uint16_t port,
                                     uint16_t listenPort, uint32_t natIp, bool isAnon,
                                     const char* clusterName, int keyType, bool /*copyClusterName*/,
                                     bool isSecure, int serverId) {
  int iid = g_Dispatch.GetMyInstanceId();
  RpcBindingInstance* rbi = GetBindingInstance(iid, serverId);
  RpcServer* server = GetServer(iid, serverId);

  uint32_t distinct[MaxIps];
  int n = 0;
  for (int i = 0; i < count && n < MaxIps; i++) {
    bool dup = false;
    for (int j = 0; j < n && !dup; j++) dup = distinct[j] == ips[i];
    if (!dup) distinct[n++] = ips[i];
  }
  if (n == 0) return nullptr;

  RpcSecurityHooks* hooks = GetRpcSecurityHooks();
  bool wantSecure = isSecure || (clusterName != nullptr
                                     ? isSecurityEnabled.load() ||
                                           (hooks != nullptr && hooks->IsClusterSecure(clusterName))
                                     : partOfSecureCluster.load());

  MutexLock l(&rbi->wkBindingMtx);
  RpcBinding* b = nullptr;
  // A secure caller never adopts a binding that a plain peer's own
  // advertisement created.
  for (int i = 0; i < n && b == nullptr; i++) {
    b = rbi->LookupWKBinding(distinct[i], port, natIp, listenPort, wantSecure);
  }

  if (b != nullptr) {
    b->VerifyBinding(distinct, n, clusterName);
    bool same = b->anon_.load() == isAnon && b->numIps() == n && b->keyType_ == keyType;
    bool fetchTicket = true;
    if (same) {
      if (b->clusterName_ != nullptr || clusterName == nullptr) return b;
      b->keyType_ = keyType;
      b->clusterName_ = CopyName(clusterName);
    } else if (b->clusterName_ != nullptr) {
      fetchTicket = false;
    } else {
      b->keyType_ = keyType;
      b->clusterName_ = CopyName(clusterName);
    }
    if (fetchTicket && !b->HasTicket() && b->clusterName_ != nullptr) {
      FetchTicket(b, keyType, b->clusterName_.get());
    }
    if (b->numIps() < n && b->numIps() < MaxIps) {
      for (int i = 0; i < n && b->numIps() < MaxIps; i++) {
        if (!rbi->KnowsWKAddress(distinct[i], port, natIp, listenPort)) {
          b->AppendAddress(distinct[i], true);
        }
      }
    }
    if (!isAnon) b->anon_.store(false);
    return b;
  }

  b = rbi->AllocRpcBinding();
  b->iid_ = static_cast<uint8_t>(iid);
  b->serverId_ = static_cast<uint32_t>(serverId);
  b->anon_.store(isAnon);
  b->port_ = port;
  b->listenPort_ = listenPort;
  b->natIp_ = natIp;
  b->peerLocal_ = server != nullptr && server->IsLocalIP(distinct[0]);
  b->keyType_ = keyType;
  b->secure_ = wantSecure ? 1 : 0;
  if (clusterName != nullptr) {
    b->clusterName_ = CopyName(clusterName);
    FetchTicket(b, keyType, clusterName);
  }
  for (int i = 0; i < n; i++) b->AppendAddress(distinct[i], true);
  return b;
}

void RpcBinding::SetUnusable(bool lockTaken) {
  if (connectState() == Unusable) return;
  setConnectState(Unusable);
  epoch_ = static_cast<uint32_t>(NowSecs());
  RpcBindingInstance* r = rbi();
  if (lockTaken) {
    r->wkBindingMtx.AssertHeld();
    TakeOutOfService(r, this);
  } else {
    MutexLock l(&r->wkBindingMtx);
    TakeOutOfService(r, this);
  }
}

bool RpcBinding::GetSessionKey(Key* out) const {
  MutexLock l(&keyMtx_);
  if (sessionKey_ == nullptr) return false;
  out->CopyFrom(*sessionKey_);
  return true;
}

void RpcBinding::SetSessionKey(const Key* key) {
  MutexLock l(&keyMtx_);
  if (key == nullptr) {
    sessionKey_.reset();
  } else {
    sessionKey_ = std::make_unique<Key>(*key);
  }
}

std::unique_ptr<Key> RpcBinding::TakeSessionKey() {
  MutexLock l(&keyMtx_);
  return std::move(sessionKey_);
}

bool RpcBinding::GetTicketAndKey(TicketAndKey* out) const {
  MutexLock l(&keyMtx_);
  if (ticketAndKeyToUse_ == nullptr) return false;
  out->CopyFrom(*ticketAndKeyToUse_);
  return true;
}

void RpcBinding::SetTicketAndKey(const TicketAndKey& tk) {
  MutexLock l(&keyMtx_);
  ticketAndKeyToUse_ = std::make_unique<TicketAndKey>(tk);
}

bool RpcBinding::HasTicket() const {
  MutexLock l(&keyMtx_);
  return ticketAndKeyToUse_ != nullptr;
}

// ---------------------------------------------------------------------------

void RpcBindingInstance::Init(int iid, int serverId) {
  iid_ = iid;
  serverId_ = serverId;
  callTimerWA_.rbi = this;
}

RpcBinding* RpcBindingInstance::LookupWKBinding(uint32_t ip, uint16_t port, uint32_t natIp,
                                                uint16_t listenPort, bool secureCaller) {
  for (RpcBinding::Connection* c = wellKnownConnections_[WKBucket(ip, port)]; c != nullptr;
       c = c->wkNext_) {
    RpcBinding* b = c->binding_;
    if (c->ip_ == ip && b->port_ == port && b->listenPort_ == listenPort && b->natIp_ == natIp &&
        !(secureCaller && !b->secure_ && b->anon_.load())) {
      return b;
    }
  }
  return nullptr;
}

bool RpcBindingInstance::KnowsWKAddress(uint32_t ip, uint16_t port, uint32_t natIp,
                                        uint16_t listenPort) {
  return LookupWKBinding(ip, port, natIp, listenPort) != nullptr;
}

void RpcBindingInstance::LinkWK(RpcBinding::Connection* c) {
  int bucket = WKBucket(c->ip_, c->binding_->port_);
  c->wkNext_ = wellKnownConnections_[bucket];
  wellKnownConnections_[bucket] = c;
}

void RpcBindingInstance::UnlinkWK(RpcBinding::Connection* c) {
  RpcBinding::Connection** pp = &wellKnownConnections_[WKBucket(c->ip_, c->binding_->port_)];
  while (*pp != nullptr && *pp != c) pp = &(*pp)->wkNext_;
  bool found = *pp == c;
  // Unlinked only by the code that linked it, once.
  RPC_ASSERT(found);
  *pp = c->wkNext_;
  c->wkNext_ = nullptr;
}

RpcBinding* RpcBindingInstance::AllocRpcBinding() {
  RpcBinding* b = nullptr;
  {
    MutexLock l(&bindingAllocMtx);
    activeCount_++;
    if (availList_ != nullptr) {
      b = availList_;
      availList_ = b->nextFree_;
      availCount_--;
    }
  }
  if (b == nullptr) return new RpcBinding;  // bindings live for the process
  b->Reset();
  return b;
}

void RpcBindingInstance::Recycle(RpcBinding* head, RpcBinding* tail, int count) {
  MutexLock l(&bindingAllocMtx);
  tail->nextFree_ = availList_;
  availList_ = head;
  availCount_ += count;
  activeCount_ -= count;
}

void RpcBindingInstance::AddUnusable(RpcBinding* b) {
  b->nextFree_ = nullptr;
  if (unusableTail_ == nullptr) {
    unusableHead_ = b;
  } else {
    unusableTail_->nextFree_ = b;
  }
  unusableTail_ = b;
}

void RpcBindingInstance::RecycleUnusables(uint64_t nowSecs) {
  RpcBinding* head = nullptr;
  RpcBinding* tail = nullptr;
  int n = 0;
  {
    MutexLock l(&wkBindingMtx);
    while (unusableHead_ != nullptr && unusableHead_->epoch_ + RecycleAfterSecs < nowSecs) {
      RpcBinding* b = unusableHead_;
      unusableHead_ = b->nextFree_;
      if (unusableHead_ == nullptr) unusableTail_ = nullptr;
      b->nextFree_ = nullptr;
      if (tail == nullptr) {
        head = b;
      } else {
        tail->nextFree_ = b;
      }
      tail = b;
      n++;
    }
  }
  if (n > 0) Recycle(head, tail, n);
}

int RpcBindingInstance::activeCount() {
  MutexLock l(&bindingAllocMtx);
  return activeCount_;
}

int RpcBindingInstance::availCount() {
  MutexLock l(&bindingAllocMtx);
  return availCount_;
}

}  // namespace tyrn::fs
