// Who may use the administration program: everyone while the process holds
// no secure binding; afterwards only authenticated peers and callers on this
// host.
#include <atomic>

#include "fs/rpc/rpc_admin_server.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_server.h"

namespace tyrn::fs {

namespace {

constexpr uint32_t kLoopbackNet = 127;

// Whether a binding of registry r is secure. Outgoing secure bindings keep
// their addresses in the well-known table; incoming bindings are secure only
// on a secure cluster.
bool HasSecureWellKnownBinding(RpcBindingInstance* r) {
  MutexLock l(&r->wkBindingMtx);
  for (RpcBinding::Connection* head : r->wellKnownConnections_) {
    for (RpcBinding::Connection* c = head; c != nullptr; c = c->wkNext_) {
      if (c->binding_ != nullptr && c->binding_->secure_ != 0) return true;
    }
  }
  return false;
}

class EngineAccess final : public RpcAdminAccess {
 public:
  bool ProcessHasSecureBinding() override {
    if (seenSecure_.load(std::memory_order_relaxed)) return true;
    bool secure = partOfSecureCluster.load();
    for (int i = 0; i < kMaxDispatchInstances && !secure; i++) {
      for (int s = 0; s < kMaxRpcServers && !secure; s++) {
        RpcBindingInstance* r = rbi_[i][s].load(std::memory_order_acquire);
        secure = r != nullptr && HasSecureWellKnownBinding(r);
      }
    }
    // Once secure, always: a closed secure binding may be made again.
    if (secure) seenSecure_.store(true, std::memory_order_relaxed);
    return secure;
  }

  bool PeerAuthenticated(const RpcCallContext& ctx) override {
    const RpcBinding::Connection* c = ctx.conn;
    if (c == nullptr || c->binding_ == nullptr || c->binding_->secure_ == 0) return false;
    return ctx.msgEncrypted && (c->authenticated_ || c->binding_->ticketObtained_ != nullptr);
  }

  bool PeerOnThisHost(const RpcCallContext& ctx, const RpcServer& server) override {
    // A call between two parts of this process never touches a socket.
    if (ctx.localWA != nullptr) return true;
    const RpcBinding::Connection* c = ctx.conn;
    if (c == nullptr || c->sock_ < 0) return false;
    uint32_t ip = RpcBinding::GetPeerIp(c->sock_);
    return (ip >> 24) == kLoopbackNet || server.IsLocalIP(ip);
  }

 private:
  std::atomic<bool> seenSecure_{false};
};

constinit EngineAccess engineAccessObj;
constinit std::atomic<RpcAdminAccess*> installedAccess{nullptr};

}  // namespace

RpcAdminAccess* EngineAdminAccess() { return &engineAccessObj; }

RpcAdminAccess* SetRpcAdminAccess(RpcAdminAccess* access) {
  return installedAccess.exchange(access);
}

bool RpcAdminServer::Admitted(const RpcCallContext& ctx) const {
  RpcAdminAccess* a = installedAccess.load();
  if (a == nullptr) a = &engineAccessObj;
  if (!a->ProcessHasSecureBinding()) return true;
  return a->PeerAuthenticated(ctx) || a->PeerOnThisHost(ctx, *rs_);
}

}  // namespace tyrn::fs
