#include "fs/client/vardel/cc/api/streams_handles.h"

#include <cstddef>
#include <unordered_map>

#include "fs/common/mutex.h"

namespace tyrn::fs {

namespace {

struct Entry {
  int32_t magic = 0;
  bool owned = false;  // by the program, until its destroy call
  uint32_t loans = 0;
  void* attached = nullptr;
};

// Handles are spread over shards by address, so that threads sending and
// destroying records of their own rarely meet on one lock.
constexpr size_t kShards = 64;

struct alignas(64) Shard {
  Mutex mtx;
  std::unordered_map<const void*, Entry> live GUARDED_BY(mtx);
};

Shard& ShardOf(const void* handle) {
  static Shard* const shards = new Shard[kShards];  // never destroyed
  // Objects are at least 16-byte aligned: the low bits say nothing.
  return shards[(reinterpret_cast<uintptr_t>(handle) >> 4) % kShards];
}

}  // namespace

void* RegisterHandle(VardelMagic* object, void* attached) {
  Shard& s = ShardOf(object);
  MutexLock l(&s.mtx);
  Entry& e = s.live[object];
  e.magic = object->magic_;
  e.owned = true;
  e.attached = attached;
  return object;
}

bool UnregisterHandle(const void* handle, int32_t magic, void** attached) {
  Shard& s = ShardOf(handle);
  MutexLock l(&s.mtx);
  auto it = s.live.find(handle);
  if (it == s.live.end() || !it->second.owned || it->second.magic != magic) return false;
  if (attached != nullptr) *attached = it->second.attached;
  if (it->second.loans == 0) {
    s.live.erase(it);
  } else {
    it->second.owned = false;
    it->second.attached = nullptr;
  }
  return true;
}

void LendHandle(VardelMagic* object) {
  Shard& s = ShardOf(object);
  MutexLock l(&s.mtx);
  Entry& e = s.live[object];
  e.magic = object->magic_;
  e.loans++;
}

void EndLoan(const void* handle) {
  Shard& s = ShardOf(handle);
  MutexLock l(&s.mtx);
  auto it = s.live.find(handle);
  if (it == s.live.end() || it->second.loans == 0) return;
  if (--it->second.loans == 0 && !it->second.owned) s.live.erase(it);
}

bool IsLiveHandle(const void* handle, int32_t magic, void (*whileLive)(VardelMagic*)) {
  if (handle == nullptr) return false;
  Shard& s = ShardOf(handle);
  MutexLock l(&s.mtx);
  auto it = s.live.find(handle);
  if (it == s.live.end() || it->second.magic != magic) return false;
  if (whileLive != nullptr) {
    whileLive(static_cast<VardelMagic*>(const_cast<void*>(handle)));
  }
  return true;
}

}  // namespace tyrn::fs
