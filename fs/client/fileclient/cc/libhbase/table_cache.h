// A connection's cache of open tables. Each table is opened once and shared
// by every operation of every client of the connection; entries count their
// holders, retire a fixed time after their table was opened, and idle ones
// are kept under the pool-queue limit. Closing happens outside the cache,
// by whoever receives the inodes.
//
// Every entry is in exactly one list: expiredList when retired, else
// refList while held and unrefList while idle. Only live entries are in the
// map, so a path has at most one live entry while retired ones may still be
// held. Lists are pushed at their head: the tail of unrefList is the entry
// released longest ago.
//
// Every method requires the connection's mutex, given at construction.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/mutex.h"

namespace tyrn::fs {

class FenClient;
class Inode;

namespace db {

class TyrnDBTableInode {
 public:
  Inode* inode = nullptr;
  TyrnDBTableInode* next = nullptr;
  TyrnDBTableInode* prev = nullptr;
  std::string name;  // the table path it was opened under
  uint64_t refCount = 0;
  uint64_t expireTime = 0;  // wall-clock milliseconds
  bool isExpired = false;
};

class TyrnDBTableCache {
 public:
  struct InodeList {
    TyrnDBTableInode* head = nullptr;
    TyrnDBTableInode* tail = nullptr;
    uint64_t totalInodes = 0;

    void pushHead(TyrnDBTableInode* e);
    void unlink(TyrnDBTableInode* e);
  };

  TyrnDBTableCache(FenClient* client, Mutex* mu) : fenClient(client), mu_(mu) {}
  // The cache is guarded by its owner's mutex, held under the owner's name:
  // this tells the lock analysis that it is the cache's.
  void AssertLocked() const ASSERT_CAPABILITY(*mu_) { mu_->AssertHeld(); }
  TyrnDBTableCache(const TyrnDBTableCache&) = delete;
  TyrnDBTableCache& operator=(const TyrnDBTableCache&) = delete;

  // One new reference on the live entry of `path`, opening the table when
  // there is none (or only an expired one): 0 with *entry, or the open's
  // error with *entry null. *cleanup tells whether surplus or expired
  // entries wait for the flusher.
  int getTyrnTableInode(const char* path, TyrnDBTableInode** entry, bool* cleanup) REQUIRES(*mu_);
  void incRef(TyrnDBTableInode* entry) REQUIRES(*mu_) { entry->refCount++; }
  // Gives one reference back. With `closeOrphans` (the connection is shut
  // down, no flusher runs) an expired entry released to 0 is freed and its
  // inode returned for the caller to close; else null.
  Inode* release(TyrnDBTableInode* entry, bool closeOrphans) REQUIRES(*mu_);
  void expireInode(TyrnDBTableInode* entry) REQUIRES(*mu_);
  void expireTable(const char* path) REQUIRES(*mu_);
  bool shouldCleanupUnrefedInodes() REQUIRES(*mu_);
  bool shouldCleanupExcessInodes() REQUIRES(*mu_);
  // Frees the idle entries over the limit (oldest release first) and the
  // expired entries nobody holds; their inodes, for the caller to close.
  std::vector<Inode*> getOverflowInodes() REQUIRES(*mu_);
  // The held entries, each with one more reference, head first.
  std::vector<TyrnDBTableInode*> referenced() REQUIRES(*mu_);
  // Retires every held entry and frees every idle one; the inodes of those
  // freed, for the caller to close. The held ones are freed by their last
  // release.
  std::vector<Inode*> shutdown() REQUIRES(*mu_);
  // Frees every entry (none may be held); their inodes.
  std::vector<Inode*> takeAll() REQUIRES(*mu_);

  uint64_t numReferenced() REQUIRES(*mu_) { return refList.totalInodes; }
  uint64_t numUnreferenced() REQUIRES(*mu_) { return unrefList.totalInodes; }
  uint64_t numExpired() REQUIRES(*mu_) { return expiredList.totalInodes; }

 private:
  static uint64_t NowMillis();
  Inode* freeEntry(TyrnDBTableInode* e);
  // Frees the expired entries that nobody holds, appending their inodes.
  void takeUnheldExpired(std::vector<Inode*>* out) REQUIRES(*mu_);

  FenClient* const fenClient;
  Mutex* const mu_;
  // Keys point at each entry's own name.
  std::map<std::string_view, TyrnDBTableInode*> lookupMap GUARDED_BY(*mu_);
  InodeList refList GUARDED_BY(*mu_);
  InodeList unrefList GUARDED_BY(*mu_);
  InodeList expiredList GUARDED_BY(*mu_);
};

}  // namespace db
}  // namespace tyrn::fs
