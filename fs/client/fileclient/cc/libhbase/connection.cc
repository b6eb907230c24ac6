#include "fs/client/fileclient/cc/libhbase/connection.h"

#include <unistd.h>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/libhbase/admin.h"
#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_CONNECTION_CC);

namespace tyrn::fs::db {

std::atomic<uint64_t> TyrnDBConnectionHandle::live_{0};

TyrnDBConnectionHandle::TyrnDBConnectionHandle(FenClient* client,
                                               std::unique_ptr<TyrnCUserInfo> user)
    : TyrnDBHandle(CONNECTION),
      tyrnTableCache(client, &connMutex),
      inodeFlusherHandle(this),
      fenClient_(client),
      tyrnUserInfo_(std::move(user)) {
  live_.fetch_add(1, std::memory_order_relaxed);
}

TyrnDBConnectionHandle::~TyrnDBConnectionHandle() {
  TRACE(LibHdfsApi, Debug, "Destroying TyrnDBConnectionHandle");
  std::vector<Inode*> rest;
  {
    MutexLock l(&connMutex);
    tyrnTableCache.AssertLocked();
    rest = tyrnTableCache.takeAll();
  }
  closeInodes(rest);
  ReleaseClient(fenClient_);
  live_.fetch_sub(1, std::memory_order_release);
}

void TyrnDBConnectionHandle::release(uint32_t count) {
  if (holders_.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
}

void TyrnDBConnectionHandle::closeInodes(const std::vector<Inode*>& inodes) {
  for (auto it = inodes.rbegin(); it != inodes.rend(); ++it) {
    Inode* inode = *it;
    const std::string name = inode->Name();
    TRACE(LibHdfsApi, Debug, "InodeFlusher: Closing Inode %s", name.c_str());
    int err = fenClient_->Close(inode, true);
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Error while closing inode for table %s: %s(%d)", name.c_str(),
            STRERROR(err), err);
    }
  }
}

TyrnDBClientHandle* TyrnDBConnectionHandle::getClientHandle() {
  {
    MutexLock l(&connMutex);
    numClients++;
  }
  hold();
  return new TyrnDBClientHandle(this);
}

void TyrnDBConnectionHandle::removeClientHandle() {
  MutexLock l(&connMutex);
  // Shutdown forgets outstanding clients.
  if (numClients > 0) numClients--;
}

TyrnDBAdminHandle* TyrnDBConnectionHandle::getAdminHandle() {
  {
    MutexLock l(&connMutex);
    numAdmins++;
  }
  hold();
  return new TyrnDBAdminHandle(this);
}

void TyrnDBConnectionHandle::removeAdminHandle() {
  MutexLock l(&connMutex);
  if (numAdmins > 0) numAdmins--;
}

bool TyrnDBConnectionHandle::isShuttingDown() {
  MutexLock l(&connMutex);
  return inShutDown;
}

void TyrnDBConnectionHandle::addFlusher() {
  MutexLock l(&connMutex);
  numFlushers++;
}

void TyrnDBConnectionHandle::removeFlusher() {
  {
    MutexLock l(&connMutex);
    numFlushers--;
  }
  connCV.SignalAll();
}

void TyrnDBConnectionHandle::incRef(TyrnDBTableInode* entry) {
  hold();
  MutexLock l(&connMutex);
  tyrnTableCache.AssertLocked();
  tyrnTableCache.incRef(entry);
}

int TyrnDBConnectionHandle::getTyrnTableInode(const char* tablePath, TyrnDBTableInode** entry) {
  hold();
  bool cleanup = false;
  int err = 0;
  {
    MutexLock l(&connMutex);
    tyrnTableCache.AssertLocked();
    err = tyrnTableCache.getTyrnTableInode(tablePath, entry, &cleanup);
    if (numFlushers == 0 && cleanup && !inShutDown) {
      numFlushers = 1;
      hold();
      if (!TyrnThreadPool::EnqueueHandle(&inodeFlusherHandle, true)) {
        numFlushers = 0;
        holders_.fetch_sub(1, std::memory_order_relaxed);  // the caller's hold remains
      }
    }
  }
  if (err != 0) release();
  return err;
}

void TyrnDBConnectionHandle::releaseTyrnTableInode(TyrnDBTableInode* entry, uint32_t count) {
  if (entry == nullptr || count == 0) return;
  Inode* orphan = nullptr;
  {
    MutexLock l(&connMutex);
    tyrnTableCache.AssertLocked();
    // Only the release that ends the last reference can free the entry.
    for (uint32_t i = 0; i < count && orphan == nullptr; i++) {
      orphan = tyrnTableCache.release(entry, inShutDown);
    }
  }
  if (orphan != nullptr) closeInodes({orphan});
  release(count);
}

void TyrnDBConnectionHandle::expireInode(TyrnDBTableInode* entry) {
  MutexLock l(&connMutex);
  tyrnTableCache.AssertLocked();
  tyrnTableCache.expireInode(entry);
}

void TyrnDBConnectionHandle::expireTable(const char* tablePath) {
  MutexLock l(&connMutex);
  tyrnTableCache.AssertLocked();
  tyrnTableCache.expireTable(tablePath);
}

int TyrnDBConnectionHandle::withTable(const char* tablePath, void (*fn)(Inode*, void*), void* arg) {
  TyrnDBTableInode* entry = nullptr;
  int err = getTyrnTableInode(tablePath, &entry);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Unable to open table %s: %s(%lld)", tablePath, STRERROR(err),
          static_cast<long long>(err));
    return err;
  }
  fn(entry->inode, arg);
  releaseTyrnTableInode(entry);
  return 0;
}

int TyrnDBConnectionHandle::setTableEnabled(const char* tablePath, bool enabled) {
  return withTable(
      tablePath, [](Inode* i, void* e) { i->setEnabled(*static_cast<bool*>(e)); }, &enabled);
}

int TyrnDBConnectionHandle::isTableEnabled(const char* tablePath, bool* enabled) {
  return withTable(
      tablePath, [](Inode* i, void* e) { *static_cast<bool*>(e) = i->isEnabled(); }, enabled);
}

void TyrnDBConnectionHandle::flushInodes(FenClient* client) {
  std::vector<TyrnDBTableInode*> held;
  {
    MutexLock l(&connMutex);
    tyrnTableCache.AssertLocked();
    held = tyrnTableCache.referenced();
  }
  // The caller holds the connection, so these releases never drop its last
  // reference.
  for (TyrnDBTableInode* e : held) {
    // The reference taken above, given back through releaseTyrnTableInode.
    hold();  // NOLINT(clang-analyzer-cplusplus.NewDelete)
    PutsOf(e->inode)->FlushPutBuffersKeepingError(client);
    releaseTyrnTableInode(e);
  }
}

std::vector<Inode*> TyrnDBConnectionHandle::getOverflowInodes() {
  MutexLock l(&connMutex);
  tyrnTableCache.AssertLocked();
  return tyrnTableCache.getOverflowInodes();
}

void TyrnDBConnectionHandle::shutdown() {
  std::vector<Inode*> idle;
  {
    MutexLock l(&connMutex);
    inShutDown = true;
    if (numClients != 0) {
      TRACE(LibHdfsApi, Warn, "There are still %d outstanding clients for this connection",
            static_cast<int>(numClients));
      numClients = 0;
    }
    if (numAdmins != 0) {
      TRACE(LibHdfsApi, Warn, "There are still %d outstanding admins for this connection",
            static_cast<int>(numAdmins));
      numAdmins = 0;
    }
    tyrnTableCache.AssertLocked();
    idle = tyrnTableCache.shutdown();
  }
  closeInodes(idle);
}

uint32_t TyrnDBConnectionHandle::numClientsForTest() {
  MutexLock l(&connMutex);
  return numClients;
}

uint32_t TyrnDBConnectionHandle::numAdminsForTest() {
  MutexLock l(&connMutex);
  return numAdmins;
}

uint64_t TyrnDBConnectionHandle::cachedForTest(uint64_t* unreferenced, uint64_t* expired) {
  MutexLock l(&connMutex);
  tyrnTableCache.AssertLocked();
  *unreferenced = tyrnTableCache.numUnreferenced();
  *expired = tyrnTableCache.numExpired();
  return tyrnTableCache.numReferenced();
}

void TyrnDBInodeFlusherHandle::doWork() {
  TyrnDBConnectionHandle* conn = tydbConn;
  if (!conn->isShuttingDown()) conn->closeInodes(conn->getOverflowInodes());
  conn->removeFlusher();
  conn->release();
}

}  // namespace tyrn::fs::db
