// A table's put buffers: the map from key ranges to the open buffers of each
// user (KeyRange, PutBufferMap), and TablePuts, the put-buffer half of a
// table's state (its map, size buckets, in-flight list and byte counters),
// with the operations that add rows to buffers and flush them.
//
// Everything of TablePuts is guarded by the table's flush-wait lock
// (fwlTab[(cid * 16 + uniq + cinum) mod 97] of its primary fid); tables may
// share one. Lock order: the flush-wait lock, a buffer's lock, then
// availMtx_, a controller's mutex or the write queue's. A thread that waits
// (for a buffer's mark, a controller's permission, in-flight bytes, write
// queue room, completion) gives up the flush-wait lock and the buffer's lock
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/table/putbuffer.h"
#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"
#include "fs/server/db/rangemap.h"

namespace tyrn::fs {

class ApiCommonPut;
class FenClient;
class TablePuts;
class TableState;

// One key range of a table's put-buffer map, with one buffer per user.
class KeyRange {
 public:
  // Copies both keys (an empty key stays empty).
  KeyRange(StringRef start, StringRef end);
  ~KeyRange();
  KeyRange(const KeyRange&) = delete;
  KeyRange& operator=(const KeyRange&) = delete;

  StringRef* startKey() { return &sKey; }
  StringRef* endKey() { return &eKey; }
  DbClntPutBuffer* lookup(uint32_t uid) const;
  // 0, or EEXIST when the uid has a buffer here.
  int insert(uint32_t uid, DbClntPutBuffer* pb);
  // 1 when removed, 0 when the uid had none.
  int remove(uint32_t uid);
  int getNumPutBuffers() const { return static_cast<int>(uidPutBufferMap.size()); }
  // The first buffer in uid order with the greatest bytesUsed_, or null.
  DbClntPutBuffer* getLargestPutBuffer() const;

  // Flushes every buffer of the range (waiting for a controller's
  // permission and for buffers other threads are marking); the first
  // non-zero result. Caller holds the flush-wait lock, which is released
  // during waits.
  int flushPutBuffers(TablePuts* table, FenClient* client);
  void collectPutBuffersOfStream(TablePuts* table, std::vector<DbClntPutBuffer*>* vec,
                                 DbClntPutBufferWaiter* waiter, uint64_t streamId);

  std::map<uint32_t, DbClntPutBuffer*> uidPutBufferMap;
  StringRef sKey;
  StringRef eKey;
  // Threads inside a range flush waiting for one of its buffers; the range
  // is deleted only at 0.
  std::atomic<uint32_t> waiterCount_{0};
};

// A table's key ranges; no two overlap. The caller holds the flush-wait lock.
class PutBufferMap {
 public:
  explicit PutBufferMap(TablePuts* table) : table_(table) {}
  ~PutBufferMap();
  PutBufferMap(const PutBufferMap&) = delete;
  PutBufferMap& operator=(const PutBufferMap&) = delete;

  // The buffer of uid in the range that holds key, or null.
  DbClntPutBuffer* Lookup(StringRef key, uint32_t uid);
  // 0, or EEXIST when a range overlapping [start, end) has other keys or
  // when uid has a buffer in the range with these keys.
  int Insert(StringRef start, StringRef end, DbClntPutBuffer* pb, uint32_t uid);
  // Removes uid's buffer from the range holding start; the range stays.
  void Remove(StringRef start, StringRef end, uint32_t uid);
  int GetNumPutBuffers();
  int NumRanges() const { return rangeMap.Count(); }
  // The range that holds key, or null.
  KeyRange* RangeOf(StringRef key);

  // Flushes every range; the first result other than 0, EBUSY and 42.
  int FlushPutBuffers(FenClient* client);
  // Flushes the range that holds key, if any.
  void FlushPutBuffers(FenClient* client, StringRef key);
  // Flushes every range overlapping [start, end) (empty end: open).
  void FlushRangeBuffers(FenClient* client, StringRef start, StringRef end);
  void CollectPutBuffersOfStream(std::vector<DbClntPutBuffer*>* vec, DbClntPutBufferWaiter* waiter,
                                 uint64_t streamId);

 private:
  // Removes and destroys `kr` when no thread waits on it.
  void RemoveIfUnwaited(KeyRange* kr);
  // The ranges in key order from the one holding `from` (or the first above
  // it); snapshot of pointers, valid while the flush-wait lock is held.
  std::vector<KeyRange*> RangesFrom(StringRef from);

  RangeMap<KeyRange*> rangeMap;
  TablePuts* const table_;
};

// The put-buffer state of one table, part of its TableState.
class TablePuts {
 public:
  explicit TablePuts(TableState* state);
  ~TablePuts();
  TablePuts(const TablePuts&) = delete;
  TablePuts& operator=(const TablePuts&) = delete;

  TableState* state() const { return state_; }
  FlushWaitLock* fwl() const RETURN_CAPABILITY(fwl_->m) { return fwl_; }

  // ---- Adding rows (putbuffer_add.cc) ----
  // Buffers one row of `rowSize` bytes (its encoded-size bound). 0, EINVAL
  // for size 0, E2BIG above 0x7FFFFFFE, EIO (cleared) after a failed
  // background flush, or the error that kept a buffer from being made.
  // With `pbufs`, the buffer is added to it (a reference) and `waiter`
  // registered on it. `flushLocked`: the caller holds the flush-wait lock
  // (given up for a moment while a buffer is made).
  int PutRow(FenClient* client, ApiCommonPut* row, size_t rowSize, bool flushLocked,
             DbClntPutBufferWaiter* waiter, std::vector<DbClntPutBuffer*>* pbufs);
  // Buffers the parts of one row together: 0, EINVAL for no part or a total
  // of 0, EIO (cleared) after a failed background flush, or ENOMEM when no
  // buffer can be had. The caller keeps the parts of a refusal.
  int PutRowMut(FenClient* client, StringRef key, std::deque<ApiCommonPut*> puts,
                std::deque<int> sizes, DbClntPutBufferWaiter* waiter,
                std::vector<DbClntPutBuffer*>* pbufs, int totBytes);
  DbClntPutBuffer* GetPutBuffer(FenClient* client, StringRef key, size_t rowSize, bool flushLocked,
                                DbClntPutBufferWaiter* waiter, std::vector<DbClntPutBuffer*>* pbufs,
                                int* err);
  // An open buffer of uid for key that takes rowSize more bytes, locked;
  // else null (a full one is flushed).
  DbClntPutBuffer* SearchPutBuffer(FenClient* client, StringRef key, size_t rowSize, uint32_t uid,
                                   bool* mustWait) REQUIRES(fwl_->m);
  // A new unregistered, unlocked buffer for the range of key, or null.
  DbClntPutBuffer* CreatePutBuffer(FenClient* client, StringRef key, int* err) EXCLUDES(fwl_->m);
  // Flushes the largest flushable open buffer when the open bytes pass the
  // threshold.
  void CheckMemoryLimits(FenClient* client, bool* mustWait) REQUIRES(fwl_->m);

  // ---- Buckets and completion (putbuffer.cc) ----
  void InsertPbufInSizeBucket(DbClntPutBuffer* pb, size_t rowSize) REQUIRES(fwl_->m);
  void RemovePbufFromSizeBucket(DbClntPutBuffer* pb) REQUIRES(fwl_->m);
  // The largest open buffer, locked and out of its bucket, or null.
  DbClntPutBuffer* GetLargestPutBuffer() REQUIRES(fwl_->m);
  // The end of a flush: off the in-flight list, waiters completed, reset.
  void MarkPutBufferClean(DbClntPutBuffer* pb) EXCLUDES(fwl_->m);
  void WaitBehind(DbClntPutBufferWaiter* waiter) EXCLUDES(fwl_->m);

  // ---- Flushing (putbuffer_flush.cc) ----
  // Marks and queues `pb` (both locks held): 0 queued or invalid, 1 refused
  // by its controller, EBUSY already marked, 42 queued after waiting for
  // permission (both locks were released meanwhile).
  int FlushPutBuffer(FenClient* client, DbClntPutBuffer* pb, bool* mustWait, bool periodicFlush,
                     bool waitForPermission) REQUIRES(fwl_->m, pb->mutex());
  int FlushPutBufferWithLocks(FenClient* client, DbClntPutBuffer* pb, bool* mustWait,
                              bool periodicFlush, bool waitForPermission = false) EXCLUDES(fwl_->m);
  // Flushes everything and waits for every queued buffer: the background
  // flush error, cleared, or 0.
  int FlushPutBuffers(FenClient* client) EXCLUDES(fwl_->m);
  // The same, leaving the background-flush error for the next put or flush
  // (for callers that drop the result).
  int FlushPutBuffersKeepingError(FenClient* client) EXCLUDES(fwl_->m);
  // Flushes and waits for the buffers holding pre-encoded rows of a stream.
  int FlushPutBuffers(FenClient* client, uint64_t streamId) EXCLUDES(fwl_->m);
  // Flushes the buffers of `vec` (each with a reference); with shouldBlock
  // waits for them and gives the first flush error. Empties `vec`.
  int FlushSpecificPutBuffers(FenClient* client, std::vector<DbClntPutBuffer*>* vec,
                              DbClntPutBufferWaiter* waiter, bool shouldBlock) EXCLUDES(fwl_->m);
  // Flushes and waits for the range holding key; 0.
  int FlushRange(FenClient* client, StringRef key) EXCLUDES(fwl_->m);
  void InsertPbufIntoVec(std::vector<DbClntPutBuffer*>* vec, DbClntPutBuffer* pb,
                         DbClntPutBufferWaiter* waiter) REQUIRES(fwl_->m, pb->mutex());

  // ---- Snapshots for tests ----
  uint32_t pbufCount() EXCLUDES(fwl_->m);
  uint64_t unflushedPutBytes() EXCLUDES(fwl_->m);
  uint64_t flushedPutBytes() EXCLUDES(fwl_->m);
  uint32_t memFullWaiters() EXCLUDES(fwl_->m);
  int NumOpenBuffers() EXCLUDES(fwl_->m);
  int NumRanges() EXCLUDES(fwl_->m);

  PutBufferMap putbufMap_ GUARDED_BY(fwl_->m);
  DbClntPutBuffer* pbufBucketBySizeHead[kNumSizeBuckets] GUARDED_BY(fwl_->m) = {};
  DbClntPutBuffer* pbFlushHead_ GUARDED_BY(fwl_->m) = nullptr;
  DbClntPutBuffer* pbFlushTail_ GUARDED_BY(fwl_->m) = nullptr;
  uint32_t pbufCount_ GUARDED_BY(fwl_->m) = 0;
  uint32_t pbufWaiters_ GUARDED_BY(fwl_->m) = 0;
  uint32_t memFullWaiters_ GUARDED_BY(fwl_->m) = 0;
  uint64_t unflushedPutBytes_ GUARDED_BY(fwl_->m) = 0;
  uint64_t flushedPutBytes_ GUARDED_BY(fwl_->m) = 0;
  CondVar memFullCv_;

 private:
  // Waits until the in-flight bytes drop below the threshold.
  void WaitForInFlightBytes() REQUIRES(fwl_->m);
  // Registers a new buffer (locked on return), or returns, locked, one that
  // another thread registered meanwhile for this range and user (`*lost`:
  // the new one was not registered).
  DbClntPutBuffer* RegisterPutBuffer(FenClient* client, DbClntPutBuffer* pb, StringRef key,
                                     size_t rowSize, bool* lost) REQUIRES(fwl_->m);
  // Waits on the flush-wait lock's condition until no buffer is in flight.
  void WaitForInFlight() REQUIRES(fwl_->m);

  TableState* const state_;
  FlushWaitLock* const fwl_;
};

// A buffer that lost a registration race or could not be set up: reset and
// back to the pool, with no put-buffer lock held.
void DiscardPutBuffer(DbClntPutBuffer* pb);

// The put-buffer state of a table inode (made with its TableState).
TablePuts* PutsOf(Inode* inode);

// Closes the caller's open reference to a table after flushing its put
// buffers and waiting for them, leaving a background-flush error for the
// table's next put or flush (for closers that drop the result). That error,
// or 0.
int CloseTableKeepingError(FenClient* client, Inode* inode);

}  // namespace tyrn::fs
