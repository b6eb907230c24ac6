#include "fs/common/handle_registry.h"

#include "fs/common/address_map.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

struct alignas(64) HandleRegistry::Shard {
  Mutex mtx;
  AddressMap<int32_t> live GUARDED_BY(mtx);  // the kind of each handle
};

HandleRegistry::HandleRegistry() : shards_(new Shard[kAddressShards]) {}

void HandleRegistry::Add(const void* handle, int32_t kind) {
  Shard& s = shards_[AddressShardOf(handle)];
  MutexLock l(&s.mtx);
  s.live.FindOrAdd(handle) = kind;
}

bool HandleRegistry::IsLive(const void* handle, int32_t kind) {
  if (handle == nullptr) return false;
  Shard& s = shards_[AddressShardOf(handle)];
  MutexLock l(&s.mtx);
  const int32_t* k = s.live.Find(handle);
  return k != nullptr && *k == kind;
}

bool HandleRegistry::End(const void* handle, int32_t kind) {
  if (handle == nullptr) return false;
  Shard& s = shards_[AddressShardOf(handle)];
  MutexLock l(&s.mtx);
  int32_t* k = s.live.Find(handle);
  if (k == nullptr || *k != kind) return false;
  s.live.Erase(k);
  return true;
}

void HandleRegistry::Forget(const void* handle) {
  if (handle == nullptr) return;
  Shard& s = shards_[AddressShardOf(handle)];
  MutexLock l(&s.mtx);
  if (int32_t* k = s.live.Find(handle)) s.live.Erase(k);
}

}  // namespace tyrn::fs
