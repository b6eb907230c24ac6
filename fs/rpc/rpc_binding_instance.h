// The registry of bindings of one dispatcher instance and RPC server: the
// well-known table (connections of bindings that have a port, by peer
// address and port), the socket table, the outstanding calls, the call
// timer wheel, and the free and unusable lists.
//
// The well-known table and binding creation are guarded by wkBindingMtx
// (other threads look bindings up); the free list by bindingAllocMtx.
// Everything else belongs to the RPC thread of the instance and server.
#pragma once

#include <atomic>
#include <cstdint>

#include "fs/common/mutex.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/rpc_binding.h"

namespace tyrn::fs {

class RpcServer;

class RpcBindingInstance {
 public:
  static constexpr int TimerSlots = 3000;
  static constexpr int TickMillis = 100;
  // Unusable bindings are recycled this long after they became unusable.
  static constexpr uint64_t RecycleAfterSecs = 900;

  struct CallTimerWA {
    GlobalDispatchWA wa;
    RpcBindingInstance* rbi = nullptr;
  };

  RpcBindingInstance() = default;
  RpcBindingInstance(const RpcBindingInstance&) = delete;
  RpcBindingInstance& operator=(const RpcBindingInstance&) = delete;

  void Init(int iid, int serverId);

  // Caller holds wkBindingMtx. A secure caller passes over the bindings that
  // a plain peer's own advertisement made.
  RpcBinding* LookupWKBinding(uint32_t ip, uint16_t port, uint32_t natIp, uint16_t listenPort,
                              bool secureCaller = false) REQUIRES(wkBindingMtx);
  bool KnowsWKAddress(uint32_t ip, uint16_t port, uint32_t natIp, uint16_t listenPort)
      REQUIRES(wkBindingMtx);
  void LinkWK(RpcBinding::Connection* c) REQUIRES(wkBindingMtx);
  void UnlinkWK(RpcBinding::Connection* c) REQUIRES(wkBindingMtx);

  RpcBinding* AllocRpcBinding() EXCLUDES(bindingAllocMtx);
  void Recycle(RpcBinding* head, RpcBinding* tail, int count) EXCLUDES(bindingAllocMtx);
  void RecycleUnusables(uint64_t nowSecs);
  void AddUnusable(RpcBinding* b);

  // Outstanding calls (RPC thread).
  void SaveCall(RpcWorkArea* wa);
  RpcWorkArea* RetrieveCallWA(RpcBinding* b, uint32_t callId, uint32_t callEpoch);

  // The call timer wheel (RPC thread).
  void RememberWA(RpcWorkArea* wa, bool doNotTimeout);
  void ForgetWA(RpcWorkArea* wa);
  // Ends a call on the call timer as if its time were up.
  void ExpireCall(RpcWorkArea* wa);
  void KickTimer();
  static void RunCallTimerCB(void* wa, int err);
  void RunCallTimer();

  // Listing and removal (rpc_listing.cc); caller holds wkBindingMtx.
  void ListWKConnections(RpcWorkArea* wa) REQUIRES(wkBindingMtx);
  void ListAllAnonConnections(RpcWorkArea* wa) REQUIRES(wkBindingMtx);
  int RemoveFromWKConnections(uint32_t host) REQUIRES(wkBindingMtx);
  int RemoveFromAllConnections(uint32_t host) REQUIRES(wkBindingMtx);

  int iid() const { return iid_; }
  int serverId() const { return serverId_; }
  uint64_t rpcStartEra() const { return rpcStartEra_.load(std::memory_order_acquire); }
  int activeCount() EXCLUDES(bindingAllocMtx);
  int availCount() EXCLUDES(bindingAllocMtx);

  Mutex wkBindingMtx;
  Mutex bindingAllocMtx;

  RpcBinding::Connection* wellKnownConnections_[RpcBinding::BindingTabSize] GUARDED_BY(
      wkBindingMtx) = {};
  // The socket table: RPC thread only.
  RpcBinding::Connection* allConnections_[RpcBinding::BindingTabSize] = {};
  RpcWorkArea* callsTab_[RpcBinding::CallsTabSize] = {};
  RpcWorkArea* runningHead_[TimerSlots] = {};
  RpcWorkArea* runningTail_[TimerSlots] = {};

 private:
  static int WKBucket(uint32_t ip, uint16_t port) {
    return static_cast<int>((static_cast<uint64_t>(port) + ip) % RpcBinding::BindingTabSize);
  }

  RpcBinding* unusableHead_ = nullptr;  // guarded by wkBindingMtx
  RpcBinding* unusableTail_ = nullptr;
  RpcBinding* availList_ GUARDED_BY(bindingAllocMtx) = nullptr;
  int iid_ = 0;
  int serverId_ = 0;
  int availCount_ GUARDED_BY(bindingAllocMtx) = 0;
  int activeCount_ GUARDED_BY(bindingAllocMtx) = 0;
  bool timerRunning_ = false;
  CallTimerWA callTimerWA_;
  // Written by the RPC thread only; others read it to watch the timer.
  std::atomic<uint64_t> rpcStartEra_{0};
};

// Process tables, [instance][server]. Registries and servers are made when
// their RPC server starts and never destroyed.
extern std::atomic<RpcBindingInstance*> rbi_[kMaxDispatchInstances][kMaxRpcServers];
extern std::atomic<RpcServer*> g_Server[kMaxDispatchInstances][kMaxRpcServers];
extern std::atomic<int> ListenPort[kMaxDispatchInstances][kMaxRpcServers];
extern std::atomic<uint32_t> RpcBindingEpoch[kMaxDispatchInstances][kMaxRpcServers];
// Process-wide security switches, set from the cluster options.
extern std::atomic<bool> partOfSecureCluster;
extern std::atomic<bool> isSecurityEnabled;

// The registry of (instance, server), made on first use.
RpcBindingInstance* GetBindingInstance(int iid, int serverId);
RpcServer* GetServer(int iid, int serverId);
uint32_t NextBindingEpoch(int iid, int serverId);

}  // namespace tyrn::fs
