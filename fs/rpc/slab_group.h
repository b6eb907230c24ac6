// Named groups of slabs: for one record kind, one group per RPC server
// number, holding one slab per dispatcher instance. Each RPC thread creates
// its instance's slabs when it starts (EnsureSlab) and later takes records
// from them without a lock (MySlab).
//
// A table is a process global with a constant initialiser and a trivial
// destructor, for example:
//   constinit SlabGroupTable<ConnectionWA> availConnectionWASlab{"RpcConnectionWA"};
#pragma once

#include <atomic>
#include <cstdio>

#include "fs/common/mutex.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/slab.h"

namespace tyrn::fs {

// Serialises the creation of groups and slabs of every table; RPC threads
// of several instances may start together.
Mutex& SlabGroupMutex();

template <class T, T* T::*Link = &T::next>
class SlabGroupTable {
 public:
  using SlabType = Slab<T, Link>;

  // `recordSize` is the bytes one free record holds, when it owns more than
  // sizeof(T).
  constexpr explicit SlabGroupTable(const char* name, int recordSize = sizeof(T))
      : name_(name), recordSize_(recordSize) {}

  // The calling thread's slab for RPC server serverId, made (with the group)
  // when missing. Called by each RPC thread when it starts.
  SlabType* EnsureSlab(int serverId) {
    // Server numbers are the engine's own.
    RPC_ASSERT(serverId >= 0 && serverId < kMaxRpcServers);
    int iid = g_Dispatch.GetMyInstanceId();
    MutexLock l(&SlabGroupMutex());
    Group* g = groups_[serverId].load(std::memory_order_relaxed);
    if (g == nullptr) {
      g = new Group;  // never freed: RPC threads run until the process ends
      std::snprintf(g->name, sizeof g->name, "%s", name_);
      groups_[serverId].store(g, std::memory_order_release);
    }
    std::atomic<SlabType*>& mine = g->slabs[iid];
    if (mine.load(std::memory_order_relaxed) == nullptr) {
      // Every instance's slab keeps records of the size of instance 0's.
      SlabType* first = g->slabs[0].load(std::memory_order_relaxed);
      mine.store(new SlabType(g->name, iid, first != nullptr ? first->objSize() : recordSize_),
                 std::memory_order_release);
    }
    return mine.load(std::memory_order_relaxed);
  }

  // The calling thread's slab for serverId, which EnsureSlab made.
  SlabType* MySlab(int serverId) const {
    // Server numbers are the engine's own, and each RPC thread made its slab
    // when it started.
    RPC_ASSERT(serverId >= 0 && serverId < kMaxRpcServers);
    Group* g = groups_[serverId].load(std::memory_order_acquire);
    RPC_ASSERT(g != nullptr);
    SlabType* s = g->slabs[g_Dispatch.GetMyInstanceId()].load(std::memory_order_acquire);
    RPC_ASSERT(s != nullptr);
    return s;
  }

  bool HasGroup(int serverId) const {
    return groups_[serverId].load(std::memory_order_acquire) != nullptr;
  }

 private:
  struct Group {
    std::atomic<SlabType*> slabs[kMaxDispatchInstances] = {};
    char name[BaseSlab::kNameLen] = {};
  };

  const char* name_;
  int recordSize_;
  std::atomic<Group*> groups_[kMaxRpcServers] = {};
};

}  // namespace tyrn::fs
