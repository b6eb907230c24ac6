#include "fs/client/vardel/cc/api/streams_handles.h"

#include <cerrno>
#include <cstddef>

#include "fs/common/address_map.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

namespace {

struct Entry {
  int32_t magic = 0;
  bool owned = false;  // by the program, until its destroy call
  uint32_t loans = 0;
  void* attached = nullptr;
};

struct alignas(64) Shard {
  Mutex mtx;
  AddressMap<Entry> live GUARDED_BY(mtx);
};

Shard& ShardOf(const void* handle) {
  static Shard* const shards = new Shard[kAddressShards];  // never destroyed
  return shards[AddressShardOf(handle)];
}

}  // namespace

void* RegisterHandle(VardelMagic* object, void* attached) {
  Shard& s = ShardOf(object);
  MutexLock l(&s.mtx);
  Entry& e = s.live.FindOrAdd(object);
  e.magic = object->magic_;
  e.owned = true;
  e.attached = attached;
  return object;
}

namespace {

// Ends an owned entry; the shard's lock held.
void EndOwnership(Shard& s, Entry* e) REQUIRES(s.mtx) {
  if (e->loans == 0) {
    s.live.Erase(e);
  } else {
    e->owned = false;
    e->attached = nullptr;
  }
}

}  // namespace

int UnregisterHandleIf(const void* handle, int32_t magic, bool (*mayEnd)(VardelMagic*)) {
  if (handle == nullptr) return EINVAL;
  Shard& s = ShardOf(handle);
  MutexLock l(&s.mtx);
  Entry* e = s.live.Find(handle);
  if (e == nullptr || !e->owned || e->magic != magic) return EINVAL;
  auto* object = static_cast<VardelMagic*>(const_cast<void*>(handle));
  if (object->magic_ != magic) return EINVAL;
  if (!mayEnd(object)) return EBUSY;
  EndOwnership(s, e);
  return 0;
}

bool UnregisterHandle(const void* handle, int32_t magic, void** attached) {
  Shard& s = ShardOf(handle);
  MutexLock l(&s.mtx);
  Entry* e = s.live.Find(handle);
  if (e == nullptr || !e->owned || e->magic != magic) return false;
  if (attached != nullptr) *attached = e->attached;
  EndOwnership(s, e);
  return true;
}

void LendHandle(VardelMagic* object) {
  Shard& s = ShardOf(object);
  MutexLock l(&s.mtx);
  Entry& e = s.live.FindOrAdd(object);
  e.magic = object->magic_;
  e.loans++;
}

void EndLoan(const void* handle) {
  Shard& s = ShardOf(handle);
  MutexLock l(&s.mtx);
  Entry* e = s.live.Find(handle);
  if (e == nullptr || e->loans == 0) return;
  if (--e->loans == 0 && !e->owned) s.live.Erase(e);
}

bool IsLiveHandle(const void* handle, int32_t magic, void (*whileLive)(VardelMagic*)) {
  if (handle == nullptr) return false;
  Shard& s = ShardOf(handle);
  MutexLock l(&s.mtx);
  const Entry* e = s.live.Find(handle);
  if (e == nullptr || e->magic != magic) return false;
  if (whileLive != nullptr) {
    whileLive(static_cast<VardelMagic*>(const_cast<void*>(handle)));
  }
  return true;
}

}  // namespace tyrn::fs
