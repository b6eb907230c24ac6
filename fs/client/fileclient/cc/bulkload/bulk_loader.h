// BulkLoader: writes a large set of rows, given in strictly increasing key
// order, into one table without its put path. Consecutive rows of one
// tablet (in an incremental load: of one partition of a tablet) gather in a
// spill until it is full or a row passes its key bound; full spills wait on
// a bounded list, and the loader's workers write each as a nameless file
// into its tablet's container and ask the tablet's server to import it.
//
// Two modes, chosen at Init from the table's BulkLoad attribute: a full load
// (the table is in bulk-load mode) sends small spills, up to 16 a request,
// as segments; an incremental load sends one large spill a request as a
// sorted bucket.
//
// The first error anywhere is saved and stops the load: rows are dropped,
// new full spills are freed, workers leave at their next pass, and
// FinishBulkLoad answers it. Nothing already imported is rolled back.
//
// Calling order: construct; Init once; AppendRow (calls are serialised, key
// order is the callers'); FinishBulkLoad once; ReleaseMem; destroy.
//
// Threads: the appending thread and the workers. lock_ guards the flags,
// the current spill, the previous key, both lists, numActiveRpcs_ and the
// saved error; files are written and imports sent without it. A spill is
// owned by exactly one of: the current-spill slot, one list, or the worker
// holding it. Workers act as the user who called Init.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"
#include "fs/proto/security.pb.h"
#include "fs/proto/table_import.pb.h"

namespace tyrn::fs {

class BulkLoadSpill;
class FenClient;
class Inode;
class SpillKeyFamilyDataIterator;
struct BulkLoadRow;

// Set by every Init from bit 0 of BLflags.
extern std::atomic<int> perfStatsEnabled;

// A first-in first-out list of spills threaded through their next_ links.
// A list owns the spills on it; a spill is on at most one list.
class SpillList {
 public:
  SpillList() = default;
  SpillList(const SpillList&) = delete;
  SpillList& operator=(const SpillList&) = delete;

  uint32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  BulkLoadSpill* head() const { return head_; }
  void AddTail(BulkLoadSpill* spill);
  void AddFront(BulkLoadSpill* spill);
  // Null when empty.
  BulkLoadSpill* RemoveHead();
  // Moves every spill of `front`, in its order, before this list's.
  void PrependAll(SpillList* front);

 private:
  uint32_t count_ = 0;
  BulkLoadSpill* head_ = nullptr;
  BulkLoadSpill* tail_ = nullptr;
};

// Removes every spill, releases its memory and deletes it.
void FreeSpillList(SpillList* list);

class BulkLoader {
 public:
  static constexpr uint32_t kMaxWorkers = 32;
  static constexpr uint32_t kIncrFlushSize = 32 << 20;
  static constexpr uint32_t kFullFlushSize = 2 << 20;
  static constexpr uint32_t kFullSpillsPerRequest = 16;
  static constexpr int kRpcTimeoutSeconds = 300;
  // The workers' thread name, as the system shows it.
  static constexpr const char* kWorkerName = "tyrn-bulkload";

  // Settings that replace those computed from BLQueueSize (tests);
  // clamped like them.
  struct Limits {
    uint32_t flushSize = 0;
    uint32_t maxFlushPending = 0;
    uint32_t workers = 0;
  };

  // Counters raised by the spills and the import, relaxed.
  struct Stats {
    std::atomic<uint64_t> numCreates_{0};
    std::atomic<uint64_t> numImportRpcs_{0};
    std::atomic<uint64_t> numImportSpills_{0};
    std::atomic<uint64_t> totalCreateTimeMillis_{0};
    std::atomic<uint64_t> totalImportRpcTimeMillis_{0};
    std::atomic<uint64_t> totalImportDataSize_{0};
    std::atomic<uint64_t> numRetries_{0};
    std::atomic<uint64_t> lastPrintTimeMillis_{0};
  };

  BulkLoader();
  // Ends workers still running (the load is then abandoned) and frees what
  // is left.
  ~BulkLoader();
  BulkLoader(const BulkLoader&) = delete;
  BulkLoader& operator=(const BulkLoader&) = delete;

  // 0; 22 for a second Init or unreadable table attributes; the error of
  // the caller's credentials; or a thread-start error (the workers already
  // started are ended first). `table` must be an open table of `client`;
  // the loader holds a reference to it until ReleaseMem.
  uint32_t Init(FenClient* client, Inode* table, const StringRef& uuid) EXCLUDES(lock_);
  // 0, or the refusal (also saved): 22 for a key not above the previous
  // one, a bad family list, or a tablet without partition start keys in an
  // incremental load; the tablet lookup's error. 0 without looking at the
  // row once an error is saved.
  uint32_t AppendRow(const BulkLoadRow* row) EXCLUDES(lock_);
  // Hands on the current spill, waits for the workers to drain both lists
  // and end, frees everything; the saved error, 0 on success.
  uint32_t FinishBulkLoad() EXCLUDES(lock_);
  // Frees everything the loader holds; a second call does nothing.
  void ReleaseMem() EXCLUDES(lock_);

  uint32_t GetSavedError() const { return svderr_.load(std::memory_order_acquire); }
  // Saves `err` unless it is 0 or an error is saved, and wakes every waiter.
  void UpdateSavedError(uint32_t err) EXCLUDES(lock_);
  // Queues a full spill for the workers, waiting for room; frees it when an
  // error is saved.
  void AppendToFlushPendingList(BulkLoadSpill* spill) EXCLUDES(lock_);

  void ResetPerfStats();
  void PrintPerfStats() REQUIRES(lock_);

  // Before Init only.
  void SetLimitsForTesting(const Limits& limits) { testLimits_ = limits; }

  // ---- What the spills and the import read ----
  bool isIncrBulkLoad() const { return isIncrBulkLoad_; }
  const CredentialsMsg& creds() const { return creds_; }
  const StringRef& uuid() const { return uuid_; }
  const std::vector<int>& schemaFamilyIds() const { return schemaFamilyIds_; }
  const std::string& tableName() const { return tableName_; }
  Stats& stats() { return stats_; }
  uint32_t flushSize() const { return flushSize_; }
  uint32_t maxFlushPendingListSize() const { return MaxFlushPendingListSize_; }
  uint32_t numSpillsToLoad() const { return numSpillsToLoad_; }
  uint32_t numWorkerThreads() const { return numWorkerThreads_; }

 private:
  void ComputeLimits();
  uint32_t StartWorkers() EXCLUDES(lock_);
  // Tells the workers to end once the lists are drained, and joins them.
  void EndWorkers() EXCLUDES(lock_);
  // The row's family list is one the spills can take.
  bool RowIsValid(const BulkLoadRow* row) const;
  // Frees a spill without rows, or queues it.
  void HandOn(BulkLoadSpill* spill) EXCLUDES(lock_);
  void WorkerThread() EXCLUDES(lock_);
  // Writes up to numSpillsToLoad_ spills of the flush-pending list; false
  // when a write failed (the error is saved).
  bool WriteSpills() REQUIRES(lock_);

  // ---- Import (spill_import.cc) ----
  // Imports every spill of the list or saves an error; frees every spill.
  void ImportSpillsFromList(SpillList* spillList);
  // One request's spills taken from the list into `loadList`; 0 or a close
  // error.
  uint32_t BuildRequest(SpillList* spillList, SpillList* loadList, ImportSegmentRequest* segReq,
                        ImportBucketRequest* bucketReq, uint64_t* dataSize);
  void InitImportReq(BulkLoadSpill* spill, ImportSegmentRequest* segReq,
                     ImportSegmentResponse* segResp, ImportBucketRequest* bucketReq,
                     ImportBucketResponse* bucketResp);
  void AddImportInfo(BulkLoadSpill* spill, ImportSegmentRequest* segReq,
                     ImportBucketRequest* bucketReq);
  int SendImportRequest(const FidMsg& tablet, const ImportSegmentRequest& segReq,
                        ImportSegmentResponse* segResp, const ImportBucketRequest& bucketReq,
                        ImportBucketResponse* bucketResp);
  // One status per spill of the request, or the error that ends the call.
  uint32_t Answers(int err, const FidMsg& tablet, BulkLoadSpill* first, size_t sent,
                   const ImportSegmentResponse& segResp, const ImportBucketResponse& bucketResp,
                   std::vector<int32_t>* answers);
  // Acts on one spill's answer; 0 or the error that ends the call.
  uint32_t Settle(BulkLoadSpill* spill, int32_t status, int index,
                  const ImportSegmentResponse& segResp, const ImportBucketResponse& bucketResp,
                  SpillList* retryList);
  bool RespHasSplitKey(const ImportSegmentResponse& segResp, const ImportBucketResponse& bucketResp,
                       int index) const;
  void GetRespSplitKey(const ImportSegmentResponse& segResp, const ImportBucketResponse& bucketResp,
                       int index, StringRef* out) const;
  uint32_t SplitSpill(const StringRef& splitKey, BulkLoadSpill* source, BulkLoadSpill** first,
                      BulkLoadSpill** second);
  void FillEntryInSpill(const StringRef& key, SpillKeyFamilyDataIterator* it,
                        BulkLoadSpill* destination);
  // A new spill for the tablet of `key`; 0 or the lookup's error.
  uint32_t NewSpillFor(const StringRef& key, BulkLoadSpill** out);

  Inode* table_ = nullptr;
  InodeRef tableRef_;
  FenClient* client_ = nullptr;
  std::string tableName_;

  mutable Mutex lock_;
  bool isInited_ GUARDED_BY(lock_) = false;
  bool gotFirstSpill_ GUARDED_BY(lock_) = false;
  bool isEndCalled_ GUARDED_BY(lock_) = false;
  bool released_ GUARDED_BY(lock_) = false;
  // Set at Init before the workers start, read without the lock after.
  bool isIncrBulkLoad_ = false;
  uint32_t numSpillsToLoad_ = 0;
  uint32_t flushSize_ = 0;
  uint32_t MaxFlushPendingListSize_ = 0;
  BulkLoadSpill* currentSpill_ GUARDED_BY(lock_) = nullptr;
  SpillList flushPendingList_ GUARDED_BY(lock_);
  SpillList loadPendingList_ GUARDED_BY(lock_);
  CredentialsMsg creds_;
  std::optional<ActingUser> user_;
  std::string prevRowKey_ GUARDED_BY(lock_);
  bool hasPrevRowKey_ GUARDED_BY(lock_) = false;
  std::string uuidCopy_;
  StringRef uuid_;
  std::atomic<uint32_t> svderr_{0};
  uint32_t numActiveRpcs_ GUARDED_BY(lock_) = 0;
  uint32_t numWorkerThreads_ = 0;
  std::vector<std::thread> workerTid_;
  CondVar flushPendingListEmptyCV_;
  CondVar flushPendingListFullCV_;
  std::vector<int> schemaFamilyIds_;
  std::optional<Limits> testLimits_;
  Stats stats_;
};

}  // namespace tyrn::fs
