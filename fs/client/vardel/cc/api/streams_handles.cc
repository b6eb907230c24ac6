#include "fs/client/vardel/cc/api/streams_handles.h"

#include <cerrno>
#include <cstddef>
#include <vector>

#include "fs/common/mutex.h"

namespace tyrn::fs {

namespace {

struct Entry {
  int32_t magic = 0;
  bool owned = false;  // by the program, until its destroy call
  uint32_t loans = 0;
  void* attached = nullptr;
};

// The live handles of one shard, in open addressing: a record made and
// destroyed for every message allocates nothing here. Linear probing with
// deletion by shifting back, so that no tombstones pile up.
class HandleMap {
 public:
  Entry* Find(const void* handle) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(handle);; i = (i + 1) & mask_) {
      if (slots_[i].key == handle) return &slots_[i].entry;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }
  // The entry of `handle`, a new one when it has none.
  Entry& FindOrAdd(const void* handle) {
    if (Entry* e = Find(handle)) return *e;
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(handle);
    while (slots_[i].key != nullptr) i = (i + 1) & mask_;
    slots_[i].key = handle;
    slots_[i].entry = Entry();
    count_++;
    return slots_[i].entry;
  }
  // Removes the entry that Find returned.
  void Erase(Entry* e) {
    auto i = static_cast<size_t>(reinterpret_cast<Slot*>(e) - slots_.data());
    slots_[i] = Slot();
    count_--;
    // Move back every later entry of the run that the hole would hide.
    for (size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].key);
      // Whether home lies cyclically in (i, j]: then the entry stays.
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      slots_[j] = Slot();
      i = j;
    }
  }

 private:
  struct Slot {
    // First, so that an entry's address is its slot's.
    Entry entry;
    const void* key = nullptr;
  };
  static constexpr size_t kMinSlots = 16;

  size_t Home(const void* handle) const {
    // Objects are at least 16-byte aligned; the shard took the next bits.
    const uint64_t h = (reinterpret_cast<uintptr_t>(handle) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask_;
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? kMinSlots : old.size() * 2, Slot());
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.key == nullptr) continue;
      size_t i = Home(s.key);
      while (slots_[i].key != nullptr) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Handles are spread over shards by address, so that threads sending and
// destroying records of their own rarely meet on one lock.
constexpr size_t kShards = 64;

struct alignas(64) Shard {
  Mutex mtx;
  HandleMap live GUARDED_BY(mtx);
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
