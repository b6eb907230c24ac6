// The client's path-to-fid cache: remembers which fid a path named a moment
// ago, so that a burst of calls on one path walks it once.
//
// An entry answers for 3 s after it was made or last answered; an older one
// is dropped when asked for. The cache holds at most 16411 paths and drops
// the least recently used one to make room. A disabled cache (dontCache)
// holds nothing. Every method may be called from any thread; the cache
// locks itself and calls its InodeInvalidator without its lock held.
#pragma once

#include <cstdint>
#include <list>
#include <span>
#include <string>

#include "fs/client/fileclient/cc/cache/cache_hooks.h"
#include "fs/client/fileclient/cc/cache/name_hash.h"
#include "fs/common/hash_table.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class FidCache {
 public:
  static constexpr uint32_t kNumBuckets = 16411;
  static constexpr uint32_t kMaxEntries = 16411;
  static constexpr int64_t kFreshMicros = 3'000'000;

  // `inodes` is told of the fids that PurgeFidCacheEntries drops and must
  // outlive the cache.
  FidCache(InodeInvalidator* inodes, bool dontCache);
  ~FidCache();
  FidCache(const FidCache&) = delete;
  FidCache& operator=(const FidCache&) = delete;

  // True, with the fid, when `path` was cached or answered within the last
  // 3 s; the answer makes the entry fresh again.
  bool GetFidFromCache(const char* path, FidMsg* fid) EXCLUDES(mtx_);
  // Caches `path` (copied) with `fid`, or refreshes its entry.
  void CreateFidCacheEntry(const char* path, const FidMsg& fid) EXCLUDES(mtx_);
  // Forgets `path`; true, with the fid it named, when it was cached.
  bool DeleteFidCacheEntry(const char* path, FidMsg* fid) EXCLUDES(mtx_);
  // Forgets every path that begins with one of `prefixes` (byte for byte,
  // so "/a" also covers "/ab") and invalidates, not forced, each fid it
  // named.
  void PurgeFidCacheEntries(std::span<const char* const> prefixes) EXCLUDES(mtx_);

  bool enabled() const { return enabled_; }
  uint32_t size() EXCLUDES(mtx_);

 private:
  struct FidEntry;
  // Most recently used first; list nodes never move, so the table keeps
  // pointers to them.
  using Lru = std::list<FidEntry>;
  struct FidEntry {
    std::string path;  // the table's key points into it
    uint32_t cid = 0;
    uint32_t cinum = 0;
    uint32_t uniq = 0;
    int64_t touchedMicros = 0;
    Lru::iterator self;
  };
  using Table = HashTable<const char*, FidEntry*, uint64_t (*)(const char*),
                          bool (*)(const char*, const char*)>;

  void Drop(FidEntry* e) REQUIRES(mtx_);
  void Touch(FidEntry* e, int64_t now) REQUIRES(mtx_);

  InodeInvalidator* const inodes_;
  const bool enabled_;
  Mutex mtx_;
  Lru lru_ GUARDED_BY(mtx_);
  Table table_ GUARDED_BY(mtx_);
};

}  // namespace tyrn::fs
