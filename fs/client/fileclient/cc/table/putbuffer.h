// Put buffers: the rows one user puts into one key range of a table,
// collected until the buffer is flushed as one put request. A buffer comes
// from a process-wide pool and goes back to it, never to the heap.
//
// Life of a buffer (the table's state is in TableState, its put-buffer
// section):
//   free     in the pool (isFree_ 1, no reference);
//   created  taken from the pool by a putting thread: one reference, the
//            user's credentials, its tablet and key range, a reference to
//            its table (kept until the buffer is back in the pool);
//   open     registered: in the table's put-buffer map, on its client's list
//            (creation order) and in a size bucket; rows are added only now;
//   marked   flushed_: out of map, list and bucket, on the table's in-flight
//            list and on the write queue;
//   clean    after the flush: off the in-flight list, waiters completed,
//            reset; the remaining holders' Free return it to the pool.
//
// Locks, outermost first: the table's flush-wait lock (GetFWLock), a
// buffer's lock_, then innermost availMtx_ (pool and client lists), a
// controller's mutex or the write queue's. controllerHashMapMtx is taken
// with neither a flush-wait lock nor a buffer lock held. No table lock is
// held with any of these, and the table reference is never dropped under
// them.
//
// Row callbacks run on the flusher thread before the buffer is clean, with
// no put-buffer lock held: a callback must not flush or wait on its own
// table.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/process/write_buffer.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/mutex.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {

class ApiCommonPut;
class FenClient;
class Inode;
class PutBufferController;
class PutRequest;
class TableClientExt;
class TableState;

// A caller waiting until the flushes of a set of buffers complete: `count`
// buffers are still incomplete. Read, changed and waited on under the
// table's flush-wait lock.
struct DbClntPutBufferWaiter {
  CondVar cv;
  int count = 0;
};

struct DbClntPutBufferWaiterList {
  DbClntPutBufferWaiter* waiter = nullptr;
  DbClntPutBufferWaiterList* next = nullptr;
};

// A thread waiting for a buffer to be marked for flush; under the buffer's
// lock.
struct FenClntBufferWaiter {
  FenClntBufferWaiter* next = nullptr;
  CondVar cv;
  bool ready = false;
};

// What a buffer gives up when it returns to the pool, released by the
// destructor once the caller holds no put-buffer lock: the table reference,
// then the count of its client's buffers (the client may go once that
// reaches 0, so the reference is dropped first).
struct PooledBuffer {
  PooledBuffer() = default;
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer();

  InodeRef table;
  TableClientExt* owner = nullptr;
};

// Size buckets of a table's open buffers: 8 KiB steps up to 128 KiB, then
// one for everything larger.
inline constexpr int kNumSizeBuckets = 17;
inline int bufferSizeToBucketId(uint64_t bytes) {
  const uint64_t id = bytes / 8192;
  return id < kNumSizeBuckets - 1 ? static_cast<int>(id) : kNumSizeBuckets - 1;
}

// A buffer never holds more than this many bytes, so that a request and its
// 32-bit offsets stay within 2^31 - 1; a row that would pass it goes into a
// buffer of its own.
inline constexpr uint64_t kMaxPutBufferBytes = (uint64_t{1} << 31) - 33;
// The most pages a buffer's rows may span.
inline constexpr uint64_t kMaxPutBufferPages = 0xFFFFF;

class DbClntPutBuffer final : public WriteBuffer {
 public:
  static constexpr int kType = 2;
  static constexpr int kDefaultPageSize = 8192;

  // A reset buffer with isFree_ 0, from the pool (newest first) or new.
  static DbClntPutBuffer* AllocatePutBuffer() EXCLUDES(availMtx_);

  // Runs the flush on a write-queue flusher; always the flush's result.
  int FlushWrite(JNIEnv** env) override;
  // Drops one reference; the last returns the buffer to the pool.
  void Free(JNIEnv* env) override EXCLUDES(lock_);
  // Returns a buffer without references to the pool; what it held goes to
  // `*out`, which the caller destroys once it holds no put-buffer lock.
  void InternalFree(PooledBuffer* out) REQUIRES(lock_) EXCLUDES(availMtx_);

  // Back to the empty state. The caller holds lock_ or is the only thread
  // that can reach the buffer; a buffer still attached to a stream
  // controller is reset only with no put-buffer lock held.
  void Reset();

  void Lock() ACQUIRE(lock_) { lock_.Lock(); }
  void Unlock() RELEASE(lock_) { lock_.Unlock(); }
  Mutex* mutex() RETURN_CAPABILITY(lock_) { return &lock_; }

  // Appends encoded bytes to the send pages; false, with nothing written,
  // past their capacity.
  bool AddBytes(const char* data, size_t len);
  // Fills the nsiov_ entries of sendIov_ with pages of pbufPageSize_ bytes.
  void AllocIovs();
  // Returns the pages from `from` on and shortens nsiov_.
  void FreeIovs(int from);

  // The client's list of open buffers, under availMtx_.
  static void AddToGlobalList(FenClient* client, DbClntPutBuffer* pb) EXCLUDES(availMtx_);
  static void RemoveFromGlobalList(FenClient* client, DbClntPutBuffer* pb) EXCLUDES(availMtx_);

  // Waiting for another thread's mark; under lock_.
  void AddWaiterOnMarkForFlush(FenClntBufferWaiter* w) REQUIRES(lock_);
  void WaitOnMarkForFlush(FenClntBufferWaiter* w) REQUIRES(lock_);
  void WakeWaitersOnMarkForFlush() REQUIRES(lock_);

  // Whether the buffer must be flushed before it takes `needed` more bytes.
  bool shouldFlush(size_t needed) REQUIRES(lock_);
  // Appends a row of `rowSize` (above 0) bytes.
  void AddRow(ApiCommonPut* row, size_t rowSize) REQUIRES(lock_);

  // Encodes the rows into the send pages and `req`; 0 or the first error.
  int PreparePutRequest(PutRequest* req, JNIEnv* env, bool json);
  // Sends the buffer and completes its rows; the result, also in
  // flushError_.
  int FlushPut(FenClient* client, bool periodicFlush, JNIEnv* env);
  // Runs the rows' callbacks with the flush's result and clears the slots
  // of rows the buffer does not own.
  void CompleteRows(int result);
  // Queues the marked buffer on the write queue; *mustWait: the queue is
  // full.
  int EnqueueFlush(FenClient* client, bool* mustWait, bool periodicFlush);

  // The client's periodic pass over its open buffers: flushes those older
  // than the interval, oldest first.
  static void PeriodicFlusher(FenClient* client) EXCLUDES(availMtx_);

  bool isFlushed() const { return flushed_; }
  size_t bytesUsed() const { return bytesUsed_; }
  FenClient* client() const { return client_; }
  long ctime() const { return ctime_; }
  TableState* table() const { return table_; }

  // The pool and every client's buffer list.
  static Mutex availMtx_;
  static DbClntPutBuffer* avail_ GUARDED_BY(availMtx_);

  // ---- State; see the class comment for who may touch what ----
  int isFree_ = 0;
  CredentialsMsg creds_;
  Inode* inode_ = nullptr;
  // The table's state, valid while tableRef_ is held.
  TableState* table_ = nullptr;
  InodeRef tableRef_;
  std::vector<ApiCommonPut*> tyrnPutVec_;
  rowfmt::RowColEncoder rowEncoder_;
  iovec* sendIov_ = nullptr;
  int nsiov_ = 0;
  bool flushed_ = false;
  bool hasLargeRow_ = false;
  bool valid_ = false;
  bool hasAsyncRequest_ = false;
  bool hasBufferedRequest_ = false;
  bool hasSyncRequest_ = false;
  bool isGateway_ = false;
  std::vector<uint64_t> streams_;
  uint32_t flushError_ = 0;
  // A row wrote more bytes than the pages hold (its size was understated).
  bool overflowed_ = false;
  int currentIov_ = 0;
  size_t currentOffset_ = 0;
  size_t bytesUsed_ = 0;
  size_t bytesCopied_ = 0;
  size_t bytesAlloced_ = 0;
  int pbufPageSize_ = kDefaultPageSize;
  int totalRows_ = 0;
  size_t maxRowSize_ = 0;
  FenClient* client_ = nullptr;
  // The client extension whose buffer count this buffer is in, until it is
  // back in the pool. Under availMtx_.
  TableClientExt* owner_ = nullptr;
  // On its client's list (under availMtx_).
  bool onClientList_ = false;
  TabletEntry tablet_;
  long ctime_ = 0;
  // Links of the pool, the client's list or the table's in-flight list.
  DbClntPutBuffer* next_ = nullptr;
  DbClntPutBuffer* prev_ = nullptr;
  DbClntPutBufferWaiterList* waiters_ = nullptr;
  FenClntBufferWaiter* markFlushWaiters_ = nullptr;
  DbClntPutBuffer* sizeListNext_ = nullptr;
  DbClntPutBuffer* sizeListPrev_ = nullptr;
  int sizeListBucketId_ = -1;
  PutBufferController* controller_ = nullptr;
  bool isVardel_ = false;
  StringRef startKey_;
  StringRef endKey_;
  // Changed under lock_, except that a client's list walk pins an open
  // buffer under availMtx_ (an open buffer holds its creation reference).
  std::atomic<int> pbRef_{0};

 private:
  DbClntPutBuffer() : WriteBuffer(kType) {}
  ~DbClntPutBuffer() = delete;

  Mutex lock_;
};

// Doubly linked lists through next_/prev_, given by their head and tail.
void AppendToList(DbClntPutBuffer** head, DbClntPutBuffer** tail, DbClntPutBuffer* pb);
void RemoveFromList(DbClntPutBuffer** head, DbClntPutBuffer** tail, DbClntPutBuffer* pb);

// The row checksum: the XOR of the little-endian 32-bit words of the bytes
// from (startIov, startOff) to (endIov, endOff), words counted from the first
// byte.
uint32_t ComputeCRC(int startIov, size_t startOff, int endIov, size_t endOff, const iovec* iovs,
                    int niov);

// The name of a buffer's table in traces: its path, or empty for a buffer
// without a table. Takes no put-buffer or table lock.
std::string PutTraceName(const Inode* inode);

// Buffers in the pool (tests).
int PutBuffersInPool() EXCLUDES(DbClntPutBuffer::availMtx_);

}  // namespace tyrn::fs
