#include "fs/client/fileclient/cc/cache/uid_cache.h"

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_UIDCACHE_CC);

namespace tyrn::fs {

namespace {
size_t UidHash(uint32_t uid) { return uid; }
bool UidEqual(uint32_t a, uint32_t b) { return a == b; }
}  // namespace

UidCache::UidCache(GroupLookup lookup)
    : lookup_(lookup != nullptr ? lookup : LookupGroupsOfUid),
      table_(kNumBuckets, UidHash, UidEqual) {}

UidCache::~UidCache() {
  MutexLock l(&mtx_);
  for (Table::Iterator it(&table_); it.IsValid(); it.Next()) delete it.Value();
}

int UidCache::getGroups(uid_t uid, std::vector<gid_t>* gids) {
  int64_t now = Clock::Get()->NowMicros();
  {
    MutexLock l(&mtx_);
    const UidEntry* e = table_.Lookup(uid);
    if (e != nullptr && now - e->fetchedMicros < kLifetimeMicros) {
      gids->reserve(e->gids.size() + 1);
      gids->assign(e->gids.begin(), e->gids.end());
      return static_cast<int>(gids->size());
    }
  }

  std::vector<gid_t> fresh;
  int rc = lookup_(uid, &fresh);
  if (rc != 0 || fresh.empty()) {
    TRACE(Uidcache, Debug, "%s(%d): no groups for uid %u", STRERROR(rc), rc, uid);
    gids->clear();
    return 0;
  }
  gids->reserve(fresh.size() + 1);
  gids->assign(fresh.begin(), fresh.end());

  MutexLock l(&mtx_);
  UidEntry* e = table_.Lookup(uid);
  if (e == nullptr) {
    e = new UidEntry;
    table_.Insert(uid, e);
  }
  e->gids = std::move(fresh);
  e->fetchedMicros = now;
  return static_cast<int>(gids->size());
}

}  // namespace tyrn::fs
