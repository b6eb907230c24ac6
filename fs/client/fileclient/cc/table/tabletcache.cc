// The tablet cache: each table's tablets in its range map, and every cached
// tablet of the process on one LRU list bounded by TabletLRUlimit, with a
// pool of entries that are never given back to the heap.
//
// A table's lock guards its map and the keys and validity of the entries
// in it; gTabletMtx_ guards the LRU list, the pool and each entry's list
// links, flags and generation. A table lock may be held while gTabletMtx_ is
// taken, never the reverse.
#include <cerrno>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/check.h"
#include "fs/common/clock.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/server/db/rangemap.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TABLETCACHE_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr size_t kTraceKeyLen = 64;

struct TabletPool {
  Mutex gTabletMtx_;
  // Most recently used at the head.
  TabletEntry* tabletsLRUHead_ GUARDED_BY(gTabletMtx_) = nullptr;
  TabletEntry* tabletsLRUTail_ GUARDED_BY(gTabletMtx_) = nullptr;
  // Written under the mutex; read without it only as a hint.
  std::atomic<int> lruItems_{0};
  // Reset entries, linked by next_.
  TabletEntry* availTabletEntries_ GUARDED_BY(gTabletMtx_) = nullptr;
  uint64_t lastGen_ GUARDED_BY(gTabletMtx_) = 0;
};

// Never destroyed: entries stay reachable from threads until the process
// ends.
TabletPool& Pool() {
  static TabletPool* pool = new TabletPool;
  return *pool;
}

// A printable form of a key for traces.
struct KeyText {
  explicit KeyText(StringRef key) { DumpPrintableString(key, text, sizeof text); }
  char text[kTraceKeyLen];
};

bool SameTablet(const TabletEntry& a, const TabletEntry& b) {
  return a.startKey_.cmp(b.startKey_) == 0 && a.endKey_.cmp(b.endKey_) == 0 &&
         a.fid_.cid() == b.fid_.cid() && a.fid_.cinum() == b.fid_.cinum() &&
         a.fid_.uniq() == b.fid_.uniq();
}

void AddToHead(TabletPool& p, TabletEntry* te) REQUIRES(p.gTabletMtx_) {
  TYRN_CHECK(!te->in_lru());
  te->prev_ = nullptr;
  te->next_ = p.tabletsLRUHead_;
  if (p.tabletsLRUHead_ != nullptr) p.tabletsLRUHead_->prev_ = te;
  p.tabletsLRUHead_ = te;
  if (p.tabletsLRUTail_ == nullptr) p.tabletsLRUTail_ = te;
  te->lru_ = true;
  int n = p.lruItems_.load(std::memory_order_relaxed) + 1;
  p.lruItems_.store(n, std::memory_order_relaxed);
  TRACE(Tabletcache, Debug, "TabletCache LRU items = %lld", static_cast<ll>(n));
}

void RemoveFromLRU(TabletPool& p, TabletEntry* te) REQUIRES(p.gTabletMtx_) {
  if (!te->in_lru()) return;
  (te->prev_ != nullptr ? te->prev_->next_ : p.tabletsLRUHead_) = te->next_;
  (te->next_ != nullptr ? te->next_->prev_ : p.tabletsLRUTail_) = te->prev_;
  te->next_ = te->prev_ = nullptr;
  te->lru_ = false;
  int n = p.lruItems_.load(std::memory_order_relaxed) - 1;
  p.lruItems_.store(n, std::memory_order_relaxed);
  TRACE(Tabletcache, Debug, "TabletCache LRU items = %lld", static_cast<ll>(n));
}

// Resets an entry in use and pushes it on the free list; a second free is
// harmless.
void FreeTabletEntry(TabletPool& p, TabletEntry* te) REQUIRES(p.gTabletMtx_) {
  if (!te->is_used()) return;
  te->Reset();
  te->next_ = p.availTabletEntries_;
  p.availTabletEntries_ = te;
}

}  // namespace

TabletEntry* TableState::AllocateTabletEntry() {
  TabletPool& p = Pool();
  {
    MutexLock g(&p.gTabletMtx_);
    if (TabletEntry* te = p.availTabletEntries_) {
      p.availTabletEntries_ = te->next_;
      TYRN_CHECK(!te->is_used());
      te->Reset();
      te->used_ = true;
      return te;
    }
  }
  auto* te = new TabletEntry;
  te->used_ = true;
  return te;
}

void TableState::RecycleTabletEntry(TabletEntry* te) {
  if (te == nullptr) return;
  TabletPool& p = Pool();
  MutexLock g(&p.gTabletMtx_);
  RemoveFromLRU(p, te);
  FreeTabletEntry(p, te);
}

int TableState::LruItems() { return Pool().lruItems_.load(std::memory_order_relaxed); }

int TableState::GetTabletEntry(FenClient* client, StringRef key, TabletEntry* output,
                               bool isIncrBL) {
  int64_t threshold = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  int64_t startMicros = threshold > 0 ? Clock::Get()->NowMicros() : 0;
  if (!LookUpCached(key, output, isIncrBL)) {
    TabletEntry* te = AllocateTabletEntry();
    int err = client->LookupTabletRPC(inode_, key, te, isIncrBL);
    // A reply that does not hold the key must not be cached or used.
    if (err == 0 && !te->Holds(key)) {
      TRACE(Tabletcache, Err, "TabletCache lookup of key %s answered with a tablet not holding it",
            KeyText(key).text);
      err = EIO;
    }
    if (err != 0) {
      RecycleTabletEntry(te);
      return err;
    }
    output->Copy(*te);
    AddTabletEntry(te);
  }
  if (threshold > 0) {
    int64_t ms = (Clock::Get()->NowMicros() - startMicros) / 1000;
    if (ms >= threshold) {
      TRACE(Tabletcache, Err, "GetTableEntry for table %s took %lld ms", traceName(),
            static_cast<ll>(ms));
    }
  }
  return 0;
}

bool TableState::LookUpCached(StringRef key, TabletEntry* output, bool needPartitionKeys) {
  MutexLock l(tableLock_);
  StringRef startKey;
  RangeMapValue<TabletEntry*>* rec = tabletmap_->EntryLookup(key, &startKey);
  if (rec == nullptr) {
    TRACE(Tabletcache, Debug, "TabletCache GetTablet MISS search table %s, key %s", name_,
          KeyText(key).text);
    return false;
  }
  TabletEntry* te = rec->value;
  TRACE(Tabletcache, Debug, "TabletCache found fid %llu.%llu.%llu map=%p te=%p",
        static_cast<ull>(te->fid_.cid()), static_cast<ull>(te->fid_.cinum()),
        static_cast<ull>(te->fid_.uniq()), tabletmap_.get(), te);
  if (!te->valid_) {
    TRACE(Tabletcache, Debug, "TabletCache GetTablet HIT INVALID search table %s, key %s TE[%s,%s]",
          name_, KeyText(key).text, KeyText(te->startKey_).text, KeyText(te->endKey_).text);
    tabletmap_->Remove(te->startKey_, te->endKey_);
    RecycleTabletEntry(te);
    return false;
  }
  // An entry cached by a lookup that did not ask for the partitions
  // cannot answer one that does: the server is asked again.
  if (needPartitionKeys && te->partitionStartKeys_ == nullptr) return false;
  TRACE(Tabletcache, Debug, "TabletCache GetTablet HIT VALID search table %s, key %s TE[%s,%s]",
        name_, KeyText(key).text, KeyText(te->startKey_).text, KeyText(te->endKey_).text);
  {
    TabletPool& p = Pool();
    MutexLock g(&p.gTabletMtx_);
    if (p.tabletsLRUHead_ != te) {
      RemoveFromLRU(p, te);
      AddToHead(p, te);
    }
  }
  // The map's copies of the keys are in the block the lookup read last.
  output->Copy(*te, startKey, rec->endKey);
  return true;
}

void TableState::AddTabletEntry(TabletEntry* te) {
  TabletPool& p = Pool();
  {
    MutexLock l(tableLock_);
    if (RangeMapValue<TabletEntry*>* rec = tabletmap_->EntryLookup(te->startKey_)) {
      TabletEntry* lte = rec->value;
      TRACE(Tabletcache, Debug, "Add to map=%p", tabletmap_.get());
      TRACE(Tabletcache, Debug, "TabletCache AddTablet tablename=%s, Old TE[%s,%s]", name_,
            KeyText(lte->startKey_).text, KeyText(lte->endKey_).text);
      // A fresh entry with the partitions replaces a cached one without.
      if (SameTablet(*lte, *te) &&
          (lte->partitionStartKeys_ != nullptr || te->partitionStartKeys_ == nullptr)) {
        // Already cached: the cached entry keeps its place in the LRU.
        MutexLock g(&p.gTabletMtx_);
        FreeTabletEntry(p, te);
        return;
      }
      RemoveCachedLocked(lte);
    }
    te->valid_ = true;
    if (tabletmap_->FindFirstInRange(te->startKey_, te->endKey_) != nullptr) {
      RemoveStretchLocked(te->startKey_, te->endKey_);
      TYRN_CHECK(tabletmap_->FindFirstInRange(te->startKey_, te->endKey_) == nullptr);
    }
    tabletmap_->Insert(te->startKey_, te->endKey_, te);
    TRACE(Tabletcache, Debug, "TabletCache AddTablet tablename=%s, TE[%s,%s]", name_,
          KeyText(te->startKey_).text, KeyText(te->endKey_).text);
    MutexLock g(&p.gTabletMtx_);
    te->table_ = this;
    te->lruGen_ = ++p.lastGen_;
    RemoveFromLRU(p, te);
    AddToHead(p, te);
  }
  UpdateLRU();
}

void TableState::RemoveCachedLocked(TabletEntry* te) {
  tabletmap_->Remove(te->startKey_, te->endKey_);
  RecycleTabletEntry(te);
}

void TableState::DropCachedLocked(TabletEntry* te) {
  TRACE(Tabletcache, Debug, "TabletCache removing name %s %llu.%llu.%llu %p\n", name_,
        static_cast<ull>(te->fid_.cid()), static_cast<ull>(te->fid_.cinum()),
        static_cast<ull>(te->fid_.uniq()), te);
  RemoveCachedLocked(te);
}

void TableState::RemoveStretchLocked(StringRef startKey, StringRef endKey) {
  RBTree::RBTreeIterator& it = tabletmap_->it();
  StringRef holder;
  if (tabletmap_->EntryLookup(startKey, &holder) != nullptr) {
    it.Seek(holder);
  } else {
    it.NSeek(startKey);
  }
  while (it.IsValid()) {
    if (!endKey.empty() && it.Key().cmp(endKey) >= 0) break;
    auto* rec = static_cast<RangeMapValue<TabletEntry*>*>(it.Value());
    it.Next();
    DropCachedLocked(rec->value);
  }
}

void TableState::UpdateLRU() {
  TabletPool& p = Pool();
  int limit = TabletLRUlimit.load(std::memory_order_relaxed);
  if (p.lruItems_.load(std::memory_order_relaxed) < limit) return;
  TabletEntry* victim;
  TableState* table;
  Mutex* lock;
  uint64_t gen;
  {
    MutexLock g(&p.gTabletMtx_);
    int items = p.lruItems_.load(std::memory_order_relaxed);
    victim = p.tabletsLRUTail_;
    if (items < limit || victim == nullptr) return;
    TRACE(Tabletcache, Debug,
          "TabletCache LRU threshold crossed items = %llu limit = %llu ..removing tablet "
          "%llu.%llu.%llu",
          static_cast<ull>(items), static_cast<ull>(limit), static_cast<ull>(victim->fid_.cid()),
          static_cast<ull>(victim->fid_.cinum()), static_cast<ull>(victim->fid_.uniq()));
    RemoveFromLRU(p, victim);
    // While the entry was on the list it was cached in this table, which
    // therefore still lives and cannot finish its destruction before it has
    // returned the entry to the pool under its lock.
    table = victim->table_;
    if (table == nullptr) return;
    lock = table->TableLock();
    gen = victim->lruGen_;
  }
  // From here on the table may be gone: nothing of it is touched until the
  // entry proves it is still cached there.
  MutexLock l(lock);
  {
    // The same generation under the table lock: the entry was neither
    // recycled nor reused since it was taken off the list, so it is still
    // in that table's map and the table is alive.
    MutexLock g(&p.gTabletMtx_);
    if (victim->lruGen_ != gen) return;
  }
  table->tableLock_->AssertHeld();
  table->RemoveCachedLocked(victim);
}

void TableState::RemoveTabletEntry(TabletEntry* te) {
  MutexLock l(tableLock_);
  {
    TabletPool& p = Pool();
    MutexLock g(&p.gTabletMtx_);
    if (te->table_ != this) return;
  }
  RangeMapValue<TabletEntry*>* rec = tabletmap_->EntryLookup(te->startKey_);
  if (rec == nullptr || rec->value != te) return;
  RemoveCachedLocked(te);
}

void TableState::ClearTabletCache() {
  MutexLock l(tableLock_);
  int n = tabletmap_->Count();
  TRACE(Tabletcache, Debug, "TabletCache clear %s has %lld map=%p", name_, static_cast<ll>(n),
        tabletmap_.get());
  RBTree::RBTreeIterator& it = tabletmap_->it();
  it.MinSeek();
  for (int i = 0; i < n && it.IsValid(); i++) {
    auto* rec = static_cast<RangeMapValue<TabletEntry*>*>(it.Value());
    it.Next();
    DropCachedLocked(rec->value);
  }
}

void TableState::InvalidateTabletEntry(const TabletEntry& lte) {
  MutexLock l(tableLock_);
  RangeMapValue<TabletEntry*>* rec = tabletmap_->EntryLookup(lte.startKey_);
  if (rec == nullptr) return;
  TabletEntry* te = rec->value;
  if (!te->valid_ || (te != &lte && !SameTablet(*te, lte))) return;
  TRACE(Tabletcache, Debug, "TabletCache invalidate name %s %llu.%llu.%llu %p\n", name_,
        static_cast<ull>(te->fid_.cid()), static_cast<ull>(te->fid_.cinum()),
        static_cast<ull>(te->fid_.uniq()), te);
  te->valid_ = false;
}

int TableState::TabletCount() {
  MutexLock l(tableLock_);
  return tabletmap_->Count();
}

}  // namespace tyrn::fs
