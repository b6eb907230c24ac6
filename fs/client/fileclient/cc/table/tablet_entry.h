// One tablet of a table: a key range [startKey_, endKey_) held by one tablet
// file. The tablet cache owns the entries it caches and hands out private
// copies (TabletEntry::Copy); operations keep those copies by value. An
// entry owns its key copies (heap arrays with a zero byte after the key)
// and its partition start keys.
#pragma once

#include <cstdint>

#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class TableState;

class TabletEntry {
 public:
  TabletEntry() = default;
  TabletEntry(const TabletEntry&) = delete;
  TabletEntry& operator=(const TabletEntry&) = delete;
  ~TabletEntry();

  // Frees the keys and the partition array and clears every field.
  void Reset();
  // Resets this entry and makes it a deep copy of `te`: fid, keys,
  // partition start keys, curIdx_ and hintIdx_. Links, flags and table stay
  // reset.
  void Copy(const TabletEntry& te);
  // Copy, with the key bytes taken from `startKey` and `endKey`, which hold
  // te's keys (the tablet map's copies, which a lookup has just read).
  void Copy(const TabletEntry& te, StringRef startKey, StringRef endKey);
  // Replaces the start or end key with a heap copy of `key`.
  void SetStartKey(StringRef key);
  void SetEndKey(StringRef key);
  // Whether `key` lies in [startKey_, endKey_); an empty end key is open.
  bool Holds(StringRef key) const;

  bool is_used() const { return used_; }
  bool in_lru() const { return lru_; }

  FidMsg fid_;
  // Links of the global LRU list or of the free list; guarded by the
  // tablet cache's global mutex.
  TabletEntry* next_ = nullptr;
  TabletEntry* prev_ = nullptr;
  StringRef startKey_;
  StringRef endKey_;
  // Guarded by the table lock while cached.
  bool valid_ = false;
  // Guarded by the tablet cache's global mutex.
  bool used_ = false;
  bool lru_ = false;
  // The table whose map caches this entry; null for a private copy. Set and
  // cleared holding both the table lock and the global mutex, so either
  // one suffices to read it.
  TableState* table_ = nullptr;
  // Under the global mutex: a number, unique in the process, given when the
  // entry is cached and cleared when it returns to the pool. An evictor that
  // finds it unchanged under the table lock knows the entry is still cached
  // in the table it recorded.
  uint64_t lruGen_ = 0;
  // Partition start keys, filled only for incremental bulk loads.
  StringRef* partitionStartKeys_ = nullptr;
  int curIdx_ = 0;
  int hintIdx_ = 0;
};

}  // namespace tyrn::fs
