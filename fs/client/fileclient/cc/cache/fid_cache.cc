#include "fs/client/fileclient/cc/cache/fid_cache.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FIDCACHE_CC);

namespace tyrn::fs {

FidCache::FidCache(InodeInvalidator* inodes, bool dontCache)
    : inodes_(inodes), enabled_(!dontCache), table_(kNumBuckets, NameHash, eqstr) {}

FidCache::~FidCache() = default;

bool FidCache::GetFidFromCache(const char* path, FidMsg* fid) {
  if (!enabled_) return false;
  int64_t now = Clock::Get()->NowMicros();
  MutexLock l(&mtx_);
  FidEntry* e = table_.Lookup(path);
  if (e == nullptr) return false;
  if (now - e->touchedMicros >= kFreshMicros) {
    TRACE(Fidcache, Debug, "path %s expired from the fid cache", path);
    Drop(e);
    return false;
  }
  fid->set_cid(e->cid);
  fid->set_cinum(e->cinum);
  fid->set_uniq(e->uniq);
  Touch(e, now);
  return true;
}

void FidCache::CreateFidCacheEntry(const char* path, const FidMsg& fid) {
  if (!enabled_) return;
  int64_t now = Clock::Get()->NowMicros();
  MutexLock l(&mtx_);
  FidEntry* e = table_.Lookup(path);
  if (e == nullptr) {
    if (table_.size() >= kMaxEntries) Drop(&lru_.back());
    lru_.emplace_front();
    e = &lru_.front();
    e->path = path;
    e->self = lru_.begin();
    table_.Insert(e->path.c_str(), e);
  }
  e->cid = fid.cid();
  e->cinum = fid.cinum();
  e->uniq = fid.uniq();
  Touch(e, now);
  TRACE(Fidcache, Debug, "cached path %s as %u.%u.%u", path, e->cid, e->cinum, e->uniq);
}

bool FidCache::DeleteFidCacheEntry(const char* path, FidMsg* fid) {
  if (!enabled_) return false;
  MutexLock l(&mtx_);
  FidEntry* e = table_.Lookup(path);
  if (e == nullptr) return false;
  fid->set_cid(e->cid);
  fid->set_cinum(e->cinum);
  fid->set_uniq(e->uniq);
  Drop(e);
  return true;
}

void FidCache::PurgeFidCacheEntries(std::span<const char* const> prefixes) {
  if (!enabled_) return;
  std::vector<FidMsg> dropped;
  {
    MutexLock l(&mtx_);
    for (auto it = lru_.begin(); it != lru_.end();) {
      FidEntry* e = &*it++;
      auto covers = [e](const char* prefix) {
        return std::string_view(e->path).starts_with(prefix);
      };
      if (std::none_of(prefixes.begin(), prefixes.end(), covers)) continue;
      FidMsg& fid = dropped.emplace_back();
      fid.set_cid(e->cid);
      fid.set_cinum(e->cinum);
      fid.set_uniq(e->uniq);
      TRACE(Fidcache, Debug, "purged path %s from the fid cache", e->path.c_str());
      Drop(e);
    }
  }
  for (const FidMsg& fid : dropped) inodes_->InvalidateInode(fid, false);
}

uint32_t FidCache::size() {
  MutexLock l(&mtx_);
  return table_.size();
}

void FidCache::Drop(FidEntry* e) {
  table_.Remove(e->path.c_str());
  lru_.erase(e->self);
}

void FidCache::Touch(FidEntry* e, int64_t now) {
  e->touchedMicros = now;
  lru_.splice(lru_.begin(), lru_, e->self);
}

}  // namespace tyrn::fs
