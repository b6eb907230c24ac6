#include "fs/rpc/retired_session_keys.h"

#include <atomic>

#include "fs/rpc/rpc_binding_instance.h"

namespace tyrn::fs {

namespace {

constexpr uint64_t kTicksPerSecond = 1000 / RpcBindingInstance::TickMillis;

// Never destroyed: the RPC threads run until the process ends.
std::atomic<RetiredSessionKeys*> gQueues[kMaxDispatchInstances][kMaxRpcServers];

}  // namespace

void RetiredSessionKeys::Add(std::unique_ptr<Key> k1, std::unique_ptr<Key> k2,
                             std::unique_ptr<Key> k3, uint64_t nowSecs) {
  fifo_.push_back({std::move(k1), std::move(k2), std::move(k3), nowSecs});
}

void RetiredSessionKeys::Recycle(uint64_t nowSecs) {
  while (!fifo_.empty() && fifo_.front().curTime + kRetentionSecs < nowSecs) fifo_.pop_front();
}

RetiredSessionKeys* RetiredSessionKeys::Of(RpcBindingInstance* rbi) {
  std::atomic<RetiredSessionKeys*>& slot = gQueues[rbi->iid()][rbi->serverId()];
  RetiredSessionKeys* q = slot.load(std::memory_order_acquire);
  if (q == nullptr) {
    q = new RetiredSessionKeys;
    slot.store(q, std::memory_order_release);
  }
  return q;
}

uint64_t RetiredSessionKeys::NowSecs(const RpcBindingInstance* rbi) {
  return rbi->rpcStartEra() / kTicksPerSecond;
}

}  // namespace tyrn::fs
