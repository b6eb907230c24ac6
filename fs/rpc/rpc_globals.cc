// Process tables of the engine. They are constant-initialised and never
// destroyed, so threads may use them until the process ends.
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_stats.h"

namespace tyrn::fs {

constinit std::atomic<RpcBindingInstance*> rbi_[kMaxDispatchInstances][kMaxRpcServers] = {};
constinit std::atomic<RpcServer*> g_Server[kMaxDispatchInstances][kMaxRpcServers] = {};
constinit std::atomic<int> ListenPort[kMaxDispatchInstances][kMaxRpcServers] = {};
constinit std::atomic<uint32_t> RpcBindingEpoch[kMaxDispatchInstances][kMaxRpcServers] = {};
constinit std::atomic<bool> partOfSecureCluster{false};
constinit std::atomic<bool> isSecurityEnabled{false};

namespace {

Stats* BuiltInStats() {
  static Stats* stats = new Stats[kMaxDispatchInstances];  // never freed
  return stats;
}

constinit std::atomic<RpcSecurityHooks*> g_securityHooks{nullptr};
constinit std::atomic<RpcServerStartHook> g_startHooks[kMaxServerStartHooks] = {};
Mutex g_rbiMtx;

}  // namespace

std::atomic<Stats*> serverStats{BuiltInStats()};

RpcSecurityHooks* GetRpcSecurityHooks() { return g_securityHooks.load(std::memory_order_acquire); }
void SetRpcSecurityHooks(RpcSecurityHooks* hooks) {
  g_securityHooks.store(hooks, std::memory_order_release);
}

bool AddRpcServerStartHook(RpcServerStartHook hook) {
  for (auto& slot : g_startHooks) {
    RpcServerStartHook empty = nullptr;
    if (slot.compare_exchange_strong(empty, hook)) return true;
  }
  return false;
}

void RunRpcServerStartHooks(RpcServer* server) {
  for (auto& slot : g_startHooks) {
    if (RpcServerStartHook h = slot.load(); h != nullptr) h(server);
  }
}

RpcBindingInstance* GetBindingInstance(int iid, int serverId) {
  RpcBindingInstance* r = rbi_[iid][serverId].load(std::memory_order_acquire);
  if (r != nullptr) return r;
  MutexLock l(&g_rbiMtx);
  r = rbi_[iid][serverId].load(std::memory_order_acquire);
  if (r == nullptr) {
    r = new RpcBindingInstance;  // never freed
    r->Init(iid, serverId);
    rbi_[iid][serverId].store(r, std::memory_order_release);
  }
  return r;
}

RpcServer* GetServer(int iid, int serverId) {
  return g_Server[iid][serverId].load(std::memory_order_acquire);
}

uint32_t NextBindingEpoch(int iid, int serverId) {
  return RpcBindingEpoch[iid][serverId].fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace tyrn::fs
