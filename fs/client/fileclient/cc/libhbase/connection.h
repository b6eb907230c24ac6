// A connection of the asynchronous C table API: one cluster client, the
// user every operation acts as, and the cache of open tables that all its
// clients share, with a pool job that closes surplus and retired tables.
//
// Lifetime: the connection's state lives until its last holder lets go.
// Holders are the caller (until tydb_connection_destroy), each client and
// admin, each reference on a cache entry (operations in flight, results)
// and a queued flusher. Destroying the connection therefore waits for no
// pool work: it closes the idle tables, retires the held ones (their last
// holder closes them) and drops the caller's hold.
//
// Lock order: connMutex, then the worker pool's mutex (queuing the
// flusher). The table open of a look-up runs under connMutex; every close
// and flush runs outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/client/fileclient/cc/libhbase/table_cache.h"
#include "fs/common/mutex.h"

namespace tyrn::fs::db {

class TyrnDBAdminHandle;
class TyrnDBConnectionHandle;

class TyrnDBInodeFlusherHandle : public TyrnDBHandle {
 public:
  explicit TyrnDBInodeFlusherHandle(TyrnDBConnectionHandle* conn)
      : TyrnDBHandle(INODE_FLUSHER), tydbConn(conn) {}
  void doWork() override;

  TyrnDBConnectionHandle* const tydbConn;
};

class TyrnDBConnectionHandle : public TyrnDBHandle {
 public:
  // Takes over the registry reference on `client` and the user info.
  TyrnDBConnectionHandle(FenClient* client, std::unique_ptr<TyrnCUserInfo> user);

  // Holds and lets go of the connection's state; the last release deletes
  // it. Any thread.
  void hold() { holders_.fetch_add(1, std::memory_order_relaxed); }
  void release(uint32_t count = 1);

  // A new client of this connection, counted and holding it.
  TyrnDBClientHandle* getClientHandle() EXCLUDES(connMutex);
  void removeClientHandle() EXCLUDES(connMutex);
  // A new admin of this connection, counted and holding it.
  TyrnDBAdminHandle* getAdminHandle() EXCLUDES(connMutex);
  void removeAdminHandle() EXCLUDES(connMutex);
  bool isShuttingDown() EXCLUDES(connMutex);
  void addFlusher() EXCLUDES(connMutex);
  void removeFlusher() EXCLUDES(connMutex);

  // Table references. Each reference also holds the connection.
  void incRef(TyrnDBTableInode* entry) EXCLUDES(connMutex);
  // 0 with one new reference in *entry, or the open's error.
  int getTyrnTableInode(const char* tablePath, TyrnDBTableInode** entry) EXCLUDES(connMutex);
  // May delete the connection (its last holder): touch nothing after it.
  void releaseTyrnTableInode(TyrnDBTableInode* entry, uint32_t count = 1) EXCLUDES(connMutex);
  void expireInode(TyrnDBTableInode* entry) EXCLUDES(connMutex);
  void expireTable(const char* tablePath) EXCLUDES(connMutex);
  // The enable flag of a table, kept on its open inode. Install the caller's
  // user first: the table is opened as the thread's user.
  int setTableEnabled(const char* tablePath, bool enabled) EXCLUDES(connMutex);
  int isTableEnabled(const char* tablePath, bool* enabled) EXCLUDES(connMutex);
  // Flushes the put buffers of every held table and waits; the tables keep
  // their background-flush errors for their writers.
  void flushInodes(FenClient* client) EXCLUDES(connMutex);
  std::vector<Inode*> getOverflowInodes() EXCLUDES(connMutex);
  // Closes inodes that the cache gave up, last collected first, outside
  // connMutex.
  void closeInodes(const std::vector<Inode*>& inodes) EXCLUDES(connMutex);
  // Closes the idle tables, retires the held ones and forgets outstanding
  // clients and admins, warning about them.
  void shutdown() EXCLUDES(connMutex);

  FenClient* fenClient() const { return fenClient_; }
  TyrnCUserInfo* userInfo() const { return tyrnUserInfo_.get(); }

  // Connections whose state is still held, in the process.
  static uint64_t liveForTest() { return live_.load(std::memory_order_acquire); }
  // Snapshots for tests.
  uint32_t numClientsForTest() EXCLUDES(connMutex);
  uint32_t numAdminsForTest() EXCLUDES(connMutex);
  uint64_t cachedForTest(uint64_t* unreferenced, uint64_t* expired) EXCLUDES(connMutex);

  Mutex connMutex;

 private:
  ~TyrnDBConnectionHandle() override;
  // Runs fn on the table's inode while holding a reference: 0, or the
  // open's error.
  int withTable(const char* tablePath, void (*fn)(Inode*, void*), void* arg) EXCLUDES(connMutex);

  CondVar connCV;
  uint32_t numClients GUARDED_BY(connMutex) = 0;
  uint32_t numAdmins GUARDED_BY(connMutex) = 0;
  uint32_t numFlushers GUARDED_BY(connMutex) = 0;
  TyrnDBTableCache tyrnTableCache;
  bool inShutDown GUARDED_BY(connMutex) = false;
  TyrnDBInodeFlusherHandle inodeFlusherHandle;
  FenClient* const fenClient_;
  const std::unique_ptr<TyrnCUserInfo> tyrnUserInfo_;
  std::atomic<uint64_t> holders_{1};
  static std::atomic<uint64_t> live_;
};

}  // namespace tyrn::fs::db
