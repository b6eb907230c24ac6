#include "fs/client/fileclient/cc/libhbase/table_cache.h"

#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_INTERNALS_CC);

namespace tyrn::fs::db {

void TyrnDBTableCache::InodeList::pushHead(TyrnDBTableInode* e) {
  e->prev = nullptr;
  e->next = head;
  if (head != nullptr) head->prev = e;
  head = e;
  if (tail == nullptr) tail = e;
  totalInodes++;
}

void TyrnDBTableCache::InodeList::unlink(TyrnDBTableInode* e) {
  if (e->prev != nullptr) e->prev->next = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  if (head == e) head = e->next;
  if (tail == e) tail = e->prev;
  e->next = e->prev = nullptr;
  totalInodes--;
}

uint64_t TyrnDBTableCache::NowMillis() {
  return static_cast<uint64_t>(Clock::Get()->WallMicros() / 1000);
}

Inode* TyrnDBTableCache::freeEntry(TyrnDBTableInode* e) {
  Inode* inode = e->inode;
  delete e;
  return inode;
}

int TyrnDBTableCache::getTyrnTableInode(const char* path, TyrnDBTableInode** entry, bool* cleanup) {
  TRACE(LibHdfsApi, Debug, "getTyrnTableInode: %s", path);
  int err = 0;
  *entry = nullptr;
  auto it = lookupMap.find(std::string_view(path, std::strlen(path)));
  TyrnDBTableInode* found = it != lookupMap.end() ? it->second : nullptr;
  if (found != nullptr && found->expireTime < NowMillis()) {
    expireInode(found);
    found = nullptr;
  }
  if (found != nullptr) {
    if (found->refCount++ == 0) {
      TRACE(LibHdfsApi, Debug, "getTyrnTableInode: Moving from unrefedList to refed List");
      unrefList.unlink(found);
      refList.pushHead(found);
    }
    TRACE(LibHdfsApi, Debug, "getTyrnTableInode: ref: %llu",
          static_cast<unsigned long long>(found->refCount));
    *entry = found;
  } else {
    char* trail = nullptr;
    Inode* inode = apiCommonOpenTable(fenClient, path, &trail, &err);
    free(trail);
    if (inode == nullptr || err != 0) {
      if (err == 0) err = EIO;
      if (inode != nullptr) fenClient->Close(inode, false);
      TRACE(LibHdfsApi, Err, "Could not open table %s. err = %s(%lld)", path, STRERROR(err),
            static_cast<long long>(err));
    } else {
      auto* e = new TyrnDBTableInode;
      e->inode = inode;
      e->name = path;
      e->refCount = 1;
      e->expireTime = NowMillis() + static_cast<uint64_t>(getTableOpenThresholdSec()) * 1000;
      refList.pushHead(e);
      lookupMap.emplace(std::string_view(e->name), e);
      TRACE(LibHdfsApi, Debug, "getTyrnTableInode: OpenTable %s", path);
      *entry = e;
    }
  }
  *cleanup = shouldCleanupExcessInodes();
  return err;
}

Inode* TyrnDBTableCache::release(TyrnDBTableInode* entry, bool closeOrphans) {
  if (entry == nullptr) return nullptr;
  entry->refCount--;
  if (entry->isExpired) {
    if (!closeOrphans || entry->refCount != 0) return nullptr;
    expiredList.unlink(entry);
    return freeEntry(entry);
  }
  TRACE(LibHdfsApi, Debug, "releaseTyrnTableInode: unRef Inode %s, count %d", entry->name.c_str(),
        static_cast<int>(entry->refCount));
  if (entry->refCount == 0) {
    TRACE(LibHdfsApi, Debug, "Moving Inode %s to unrefList", entry->name.c_str());
    refList.unlink(entry);
    unrefList.pushHead(entry);
  }
  if (entry->expireTime < NowMillis()) expireInode(entry);
  return nullptr;
}

void TyrnDBTableCache::expireInode(TyrnDBTableInode* entry) {
  if (entry->isExpired) return;
  TRACE(LibHdfsApi, Debug, "expireInode: expiring Inode for %s", entry->name.c_str());
  (entry->refCount > 0 ? refList : unrefList).unlink(entry);
  lookupMap.erase(std::string_view(entry->name));
  entry->isExpired = true;
  expiredList.pushHead(entry);
}

void TyrnDBTableCache::expireTable(const char* path) {
  auto it = lookupMap.find(std::string_view(path, std::strlen(path)));
  if (it != lookupMap.end()) expireInode(it->second);
}

bool TyrnDBTableCache::shouldCleanupUnrefedInodes() {
  const int limit = getMaxThreadPoolQueueSize();
  if (limit <= 0) return false;
  return refList.totalInodes + unrefList.totalInodes > static_cast<uint64_t>(limit) &&
         unrefList.head != nullptr;
}

bool TyrnDBTableCache::shouldCleanupExcessInodes() {
  return expiredList.head != nullptr || shouldCleanupUnrefedInodes();
}

std::vector<Inode*> TyrnDBTableCache::getOverflowInodes() {
  std::vector<Inode*> out;
  while (shouldCleanupUnrefedInodes()) {
    TyrnDBTableInode* e = unrefList.tail;
    unrefList.unlink(e);
    TRACE(LibHdfsApi, Debug, "Removing Inode %s from Unrefed List", e->name.c_str());
    lookupMap.erase(std::string_view(e->name));
    out.push_back(freeEntry(e));
  }
  takeUnheldExpired(&out);
  return out;
}

void TyrnDBTableCache::takeUnheldExpired(std::vector<Inode*>* out) {
  for (TyrnDBTableInode* e = expiredList.head; e != nullptr;) {
    TyrnDBTableInode* next = e->next;
    if (e->refCount == 0) {
      expiredList.unlink(e);
      TRACE(LibHdfsApi, Debug, "Removing Inode %s from Expired List", e->name.c_str());
      out->push_back(freeEntry(e));
    }
    e = next;
  }
}

std::vector<TyrnDBTableInode*> TyrnDBTableCache::referenced() {
  std::vector<TyrnDBTableInode*> out;
  for (TyrnDBTableInode* e = refList.head; e != nullptr; e = e->next) {
    e->refCount++;
    out.push_back(e);
  }
  // Retired entries still hold puts of their holders.
  for (TyrnDBTableInode* e = expiredList.head; e != nullptr; e = e->next) {
    if (e->refCount == 0) continue;
    e->refCount++;
    out.push_back(e);
  }
  return out;
}

std::vector<Inode*> TyrnDBTableCache::shutdown() {
  if (refList.totalInodes != 0) {
    TRACE(LibHdfsApi, Warn, "The connection is being closed while there are pending mutations");
    TRACE(LibHdfsApi, Warn, "There are %d tables still ref'ed",
          static_cast<int>(refList.totalInodes));
  }
  while (refList.head != nullptr) expireInode(refList.head);
  std::vector<Inode*> out;
  while (unrefList.head != nullptr) {
    TyrnDBTableInode* e = unrefList.head;
    unrefList.unlink(e);
    lookupMap.erase(std::string_view(e->name));
    out.push_back(freeEntry(e));
  }
  takeUnheldExpired(&out);
  return out;
}

std::vector<Inode*> TyrnDBTableCache::takeAll() {
  std::vector<Inode*> out;
  for (InodeList* l : {&refList, &unrefList, &expiredList}) {
    while (l->head != nullptr) {
      TyrnDBTableInode* e = l->head;
      l->unlink(e);
      out.push_back(freeEntry(e));
    }
  }
  lookupMap.clear();
  return out;
}

}  // namespace tyrn::fs::db
