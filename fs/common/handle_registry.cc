#include "fs/common/handle_registry.h"

#include <atomic>
#include <cstddef>
#include <memory>

#include "fs/common/address_map.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

namespace {

// One slot of a shard's table. A reader takes both fields without the
// shard's lock, so each is atomic; only a writer, under the lock, stores.
struct Slot {
  std::atomic<const void*> key{nullptr};
  std::atomic<int32_t> kind{0};
};

// Open addressing with linear probing, at most half full. A table that a
// larger one replaced is kept, unchanged, since a reader may still be in
// it: what is kept adds up to less than the table in use.
struct Table {
  explicit Table(size_t n) : mask(n - 1), slots(new Slot[n]) {}
  const size_t mask;
  const std::unique_ptr<Slot[]> slots;
  const Table* replaced = nullptr;
};

constexpr size_t kMinSlots = 16;
// Tries at a lookup without the lock before it waits for the writer.
constexpr int kReadTries = 8;

size_t Home(const Table& t, const void* key) {
  // Objects are at least 16-byte aligned: the low bits say nothing.
  const uint64_t h = (reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & t.mask;
}

// The kind of `key` in `t`, 0 when it has none. Acquire loads, so that a
// reader that sees anything of a change also sees the version that says
// a change was under way.
int32_t KindIn(const Table* t, const void* key) {
  if (t == nullptr) return 0;
  for (size_t i = Home(*t, key), n = 0; n <= t->mask; i = (i + 1) & t->mask, n++) {
    const void* k = t->slots[i].key.load(std::memory_order_acquire);
    if (k == key) return t->slots[i].kind.load(std::memory_order_acquire);
    if (k == nullptr) return 0;
  }
  return 0;
}

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// Lookups take no lock: a reader notes the version, probes, and keeps what
// it found when the version is the same and even afterwards; a writer makes
// the version odd for the length of its change. So a reader never acts on
// a table half changed, and never misses a live entry that a move inside
// the table or a larger table put elsewhere.
struct alignas(64) HandleRegistry::Shard {
  std::atomic<uint32_t> version{0};
  std::atomic<Table*> table{nullptr};
  Mutex mtx;
  size_t count GUARDED_BY(mtx) = 0;

  int32_t Kind(const void* key) EXCLUDES(mtx) {
    for (int i = 0; i < kReadTries; i++) {
      const uint32_t v = version.load(std::memory_order_acquire);
      if ((v & 1) == 0) {
        const int32_t k = KindIn(table.load(std::memory_order_acquire), key);
        if (version.load(std::memory_order_relaxed) == v) return k;
      }
      SpinPause();
    }
    MutexLock l(&mtx);
    return KindIn(table.load(std::memory_order_relaxed), key);
  }

  // The writer's side; callers hold mtx.
  void BeginChange() REQUIRES(mtx) {
    version.store(version.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void EndChange() REQUIRES(mtx) {
    version.store(version.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  // The slot index of `key`, or the table's size when it has none.
  size_t IndexOf(const void* key) REQUIRES(mtx) {
    const Table* t = table.load(std::memory_order_relaxed);
    if (t == nullptr) return 0;
    for (size_t i = Home(*t, key);; i = (i + 1) & t->mask) {
      const void* k = t->slots[i].key.load(std::memory_order_relaxed);
      if (k == key) return i;
      if (k == nullptr) return t->mask + 1;
    }
  }
  static void Put(Slot& s, const void* key, int32_t kind) {
    s.kind.store(kind, std::memory_order_release);
    s.key.store(key, std::memory_order_release);
  }
  void Grow() REQUIRES(mtx) {
    Table* old = table.load(std::memory_order_relaxed);
    auto* t = new Table(old == nullptr ? kMinSlots : (old->mask + 1) * 2);
    for (size_t i = 0; old != nullptr && i <= old->mask; i++) {
      const void* k = old->slots[i].key.load(std::memory_order_relaxed);
      if (k == nullptr) continue;
      size_t j = Home(*t, k);
      while (t->slots[j].key.load(std::memory_order_relaxed) != nullptr) j = (j + 1) & t->mask;
      Put(t->slots[j], k, old->slots[i].kind.load(std::memory_order_relaxed));
    }
    t->replaced = old;
    table.store(t, std::memory_order_release);
  }
  void Add(const void* key, int32_t kind) REQUIRES(mtx) {
    BeginChange();
    Table* t = table.load(std::memory_order_relaxed);
    size_t i = IndexOf(key);
    if (t == nullptr || i > t->mask) {
      if (t == nullptr || (count + 1) * 2 > t->mask + 1) {
        Grow();
        t = table.load(std::memory_order_relaxed);
      }
      i = Home(*t, key);
      while (t->slots[i].key.load(std::memory_order_relaxed) != nullptr) i = (i + 1) & t->mask;
      count++;
    }
    Put(t->slots[i], key, kind);
    EndChange();
  }
  // Removes the entry at `i`, moving back every later entry of its run that
  // the hole would hide, so that no tombstones pile up.
  void Erase(size_t i) REQUIRES(mtx) {
    BeginChange();
    Table* t = table.load(std::memory_order_relaxed);
    Put(t->slots[i], nullptr, 0);
    count--;
    for (size_t j = (i + 1) & t->mask;; j = (j + 1) & t->mask) {
      const void* k = t->slots[j].key.load(std::memory_order_relaxed);
      if (k == nullptr) break;
      const size_t home = Home(*t, k);
      // Whether home lies cyclically in (i, j]: then the entry stays.
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      Put(t->slots[i], k, t->slots[j].kind.load(std::memory_order_relaxed));
      Put(t->slots[j], nullptr, 0);
      i = j;
    }
    EndChange();
  }
  int32_t KindAt(size_t i) REQUIRES(mtx) {
    const Table* t = table.load(std::memory_order_relaxed);
    return t == nullptr || i > t->mask ? 0 : t->slots[i].kind.load(std::memory_order_relaxed);
  }
};

HandleRegistry::HandleRegistry() : shards_(new Shard[kAddressShards]) {}

void HandleRegistry::Add(const void* handle, int32_t kind) {
  Shard& s = shards_[AddressShardOf(handle)];
  MutexLock l(&s.mtx);
  s.Add(handle, kind);
}

bool HandleRegistry::IsLive(const void* handle, int32_t kind) {
  if (handle == nullptr) return false;
  return shards_[AddressShardOf(handle)].Kind(handle) == kind;
}

bool HandleRegistry::End(const void* handle, int32_t kind) {
  if (handle == nullptr) return false;
  Shard& s = shards_[AddressShardOf(handle)];
  MutexLock l(&s.mtx);
  const size_t i = s.IndexOf(handle);
  if (s.KindAt(i) != kind) return false;
  s.Erase(i);
  return true;
}

void HandleRegistry::Forget(const void* handle) {
  if (handle == nullptr) return;
  Shard& s = shards_[AddressShardOf(handle)];
  MutexLock l(&s.mtx);
  const size_t i = s.IndexOf(handle);
  if (s.KindAt(i) != 0) s.Erase(i);
}

}  // namespace tyrn::fs
