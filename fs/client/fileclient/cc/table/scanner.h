// A scan of one table's rows in key order over [start key, stop key). The
// scanner walks the table tablet by tablet with scan requests, keeps each
// reply's data as one fetched buffer whose rows point into it, and hands rows
// out from the current buffer. Its first four fetches run on the thread
// that calls Next; from then on each move to a new buffer queues the fetch
// of the next one on the process write queue (read-ahead). A Next that
// needs the rows of a queued fetch that no flusher has started withdraws
// the job and fetches on its own thread.
//
// Two threads at most touch a table scan: its user (Init, Next, Close, one
// call at a time) and one write-queue flusher fetching ahead. A stream
// consumer also fetches from its own threads and polls with
// GetRowFromBuffer, which never waits (scanner_feed.cc).
//
// Every fetch runs under fetchMutex_ from start to end, the put flush, the
// tablet lookup and the request included: the fetch mutex comes before the
// table's locks, the put-buffer locks and the write queue's lock. Requests
// go as the user whose credentials Init took, whatever thread runs them.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/table/caller_jobs.h"
#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/fileclient/cc/table/scanner_feed.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/mutex.h"
#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/proto/table_rows.pb.h"

struct JNIEnv_;
typedef JNIEnv_ JNIEnv;

namespace tyrn::fs {

class Arena;
class AsyncReqBuffer;
class FenClient;
class Inode;
class RpcBinding;

class Scanner {
 public:
  // One fetched buffer: a reply's plain data and the rows that point into
  // it. Destroying it frees the data, the arena and the rows.
  struct BufferInfo {
    // `arena` (owned from now on) holds the rows' allocations; a new one
    // when null.
    explicit BufferInfo(Arena* arena = nullptr);
    ~BufferInfo();
    BufferInfo(const BufferInfo&) = delete;
    BufferInfo& operator=(const BufferInfo&) = delete;

    char* buffer_ = nullptr;  // new char[]
    size_t size_ = 0;         // capacity of buffer_
    // size_ and the blocks of scratchMem_.
    size_t totalMemUsage_ = 0;
    // The rows' family arrays and the row decoder's allocations.
    Arena* scratchMem_ = nullptr;
    std::vector<ScannedRow> rows_;
    // The next buffer of the fetched list or of a chain handed out.
    BufferInfo* bnext_ = nullptr;
  };
  // Frees a chain of buffers linked through bnext_ (what GetRowFromBuffer
  // hands out); null is none.
  static void FreeBufferChain(BufferInfo* head);

  // Limits of a table scan's fetched list.
  static constexpr int kTableScanBuffers = 1;
  static constexpr size_t kTableScanBytes = 65536;
  // Sizes asked of the server: the first three fetches, then every later.
  static constexpr size_t kFirstPrefetchBytes = 65536;
  static constexpr size_t kLaterPrefetchBytes = 131072;
  static constexpr int kSynchronousFetches = 3;

  Scanner();
  // Closes the scan when Close has not run.
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // A table scan: InitInternal without stream consumer, one fetched buffer
  // of at most 65536 bytes. Sends nothing; always 0. A failure to take the
  // caller's credentials is what the first Next returns.
  int Init(FenClient* client, Inode* table, const StringRef* startKey, const StringRef* stopKey,
           const RowConstraint& rc, bool shouldFlush, bool shouldDecompress);
  // `table` is held by the caller; the scanner keeps a reference of its own
  // until it is destroyed. A stop key equal to a non-empty start key scans
  // that one row; an empty stop key scans to the end of the table.
  int InitInternal(FenClient* client, Inode* table, const StringRef* startKey,
                   const StringRef* stopKey, const RowConstraint& rc, bool shouldFlush,
                   bool shouldDecompress, bool streamsConsumer, int maxNFetcherBuffer,
                   size_t maxFetcherBufferSize);

  // Copies up to numRows rows of the current buffer into `rows` (never from
  // two buffers in one call) and their number into *retRows; 0 rows with 0
  // is the end of the scan. Returns 0 or the scan's error, once the rows
  // fetched before it are out. The rows stay valid until a later call moves
  // to another buffer, or until Close. Allocates nothing.
  int Next(int numRows, ScannedRow* rows, int* retRows) EXCLUDES(fetchMutex_);

  // One fetch: the next stretch of rows into a new buffer on the fetched
  // list, unless the list is at its limits or the scan finished. Its result
  // is fetchererr_. The consumer's arguments: `decoder` decodes every row,
  // `getNextKey` continues the scan after the last row at the end of the
  // data, *needsRefill tells whether the list takes another buffer and
  // *sizeAdded is the memory the fetch added. Table scans pass none.
  void FetchData(bool* needsRefill = nullptr, GetScanNextKey* getNextKey = nullptr,
                 DecodeScannedRow* decoder = nullptr, int32_t* sizeAdded = nullptr)
      EXCLUDES(fetchMutex_);
  // The write-queue job of read-ahead: FetchData for table scan `scanner`.
  static void BackgroundFetchData(JNIEnv* env, void* scanner, int);
  // Builds the rows of `binfo` from the last reply; the arena bytes they
  // took (also added to its totalMemUsage_).
  size_t PopulateFetchedRows(BufferInfo* binfo, Inode* table, DecodeScannedRow* decoder)
      REQUIRES(fetchMutex_);

  // Ends the scan: waits for a background fetch it queued, then frees every
  // buffer. Idempotent; always 0. No row handed out stays valid.
  int Close() EXCLUDES(fetchMutex_);

  // ---- Stream consumers (scanner_feed.cc) ----
  // Takes a reply the consumer fetched itself, its data in `iov` (new
  // char[]): with rows the scanner takes the block over (iov emptied) as a
  // new fetched buffer; without, or when the rows claim more than the
  // block holds (fetchererr_ EPROTO), the block stays with the caller.
  void UpdateScanAheadBuffer(const ScanResponse* resp, iovec* iov, bool* needsRefill,
                             GetScanNextKey* getNextKey, DecodeScannedRow* decoder,
                             int32_t* sizeAdded) EXCLUDES(fetchMutex_);
  // The row at rowIterator_ of the current buffer (not consumed), else null,
  // without waiting: when the buffer is used up and no fetch runs, moves to
  // the next fetched buffer, handing the buffers moved past to
  // *toBeDeleted (through bnext_; freed at once without a list) and their
  // memory to *bufferMemFreed. 0, or the last fetch's error.
  int GetRowFromBuffer(ScannedRow** row, int32_t* bufferMemFreed, BufferInfo** toBeDeleted)
      EXCLUDES(fetchMutex_);
  // Makes `fetched` (may be null) current; the former current buffer goes
  // to *toBeDeleted, or is freed without a list.
  void UpdateBufferInfo(BufferInfo* fetched, BufferInfo** toBeDeleted);
  // A stream consumer's scratch arena for a new fetched buffer: the one
  // kept from a buffer moved past, rewound, or a new growing one.
  Arena* ConsumerArena() REQUIRES(fetchMutex_);
  // The memory of the current and every fetched buffer.
  int32_t MemoryUsage() EXCLUDES(fetchMutex_);
  // Replaces the compressed documents of the buffer's rows by their
  // decompressed form, in a new buffer; a buffer without any stays.
  void DecompressRows(BufferInfo* binfo);

  // ---- What front ends and consumers read ----
  FenClient* getClient() const { return client_; }
  Inode* inode() const { return inode_; }
  // Taken by a consumer only with TryLock.
  Mutex* fetchMutex() RETURN_CAPABILITY(fetchMutex_) { return &fetchMutex_; }
  // The user's thread only.
  BufferInfo* currentBuffer() const { return binfo_; }
  uint32_t rowIterator() const { return rowIterator_; }
  // The consumer has taken the row at rowIterator_.
  void Advance() { rowIterator_++; }
  // Of the current buffer; 0 without one.
  size_t currentRows() const { return binfo_ != nullptr ? binfo_->rows_.size() : 0; }
  size_t currentSize() const { return binfo_ != nullptr ? binfo_->size_ : 0; }
  size_t currentMemory() const { return binfo_ != nullptr ? binfo_->totalMemUsage_ : 0; }
  // The request, whose startkey is where the next fetch starts; read under
  // the fetch mutex.
  const ScanRequest& scanReq() const REQUIRES(fetchMutex_) { return scanReq_; }
  StringRef startKey() const REQUIRES(fetchMutex_) {
    return StringRef(scanReq_.startkey().data(), scanReq_.startkey().size());
  }
  int numFetcherBuffer() const { return numFetcherBuffer_.load(std::memory_order_relaxed); }
  int maxNFetcherBuffer() const { return maxNFetcherBuffer_; }
  size_t fetcherBufferSize() const { return fetcherBufferSize_.load(std::memory_order_relaxed); }
  size_t maxFetcherBufferSize() const { return maxFetcherBufferSize_; }
  int numScans() const { return numScans_.load(std::memory_order_relaxed); }
  // The location cache's binding list of the last scanned tablet's
  // container (kept for the cache's life), null after a failed request.
  RpcBinding* const* lastBindings() const { return lastBindings_.load(std::memory_order_acquire); }
  int32_t numBindings() const { return numBindings_.load(std::memory_order_acquire); }
  int nemptyscans() const { return nemptyscans_.load(std::memory_order_relaxed); }
  int expectedSize() const { return expectedSize_.load(std::memory_order_relaxed); }
  int fetchererr() const { return fetchererr_.load(std::memory_order_relaxed); }
  uint64_t clientId() const { return clientId_; }

  // The scan's filter: set before Init; each reply's state is merged in.
  FilterMsg filter_;

  // Kept for apiCommonScanNext on the user's thread: grown once, reused.
  std::vector<ScannedRow> slots_;
  rowfmt::ParsedRow parsed_;
  // The error that ended the JSON rows of jsonScanNext (tableapi/jsonops.h);
  // 0 when they ended with the scan. The user's thread only.
  int jsonScanError_ = 0;

 private:
  // One fetch; a background one does not flush (its Next did).
  void Fetch(bool background, bool* needsRefill, GetScanNextKey* getNextKey,
             DecodeScannedRow* decoder, int32_t* sizeAdded) EXCLUDES(fetchMutex_);
  // The request loop of a fetch over `binfo`: 0 once a buffer is ready to
  // append (*append), else the fetch's result.
  int FetchInto(BufferInfo* binfo, GetScanNextKey* getNextKey, DecodeScannedRow* decoder,
                bool background, bool* append) REQUIRES(fetchMutex_);
  // The result of a refused reply status; sets scanFinished_.
  int FailedStatus(int status) REQUIRES(fetchMutex_);
  // Continues a consumer's scan after the buffer's last row.
  void ContinueAfterLastRow(const BufferInfo* binfo, GetScanNextKey* getNextKey)
      REQUIRES(fetchMutex_);
  void AppendFetched(BufferInfo* binfo) REQUIRES(fetchMutex_);
  BufferInfo* PopFetched() REQUIRES(fetchMutex_);
  bool RoomForAnother() const REQUIRES(fetchMutex_);
  // Keeps the current buffer's data block for the next fetch, which then
  // receives into memory already in use rather than a fresh block.
  void KeepDataBlock() REQUIRES(fetchMutex_);
  // Queues the next fetch when read-ahead is due.
  void MaybeReadAhead() REQUIRES(fetchMutex_);
  // Waits for the job of the last background fetch with the lock released.
  void WaitForJob() REQUIRES(fetchMutex_);
  void ReleaseJob() REQUIRES(fetchMutex_);
  std::string Name() const;

  FenClient* client_ = nullptr;
  Inode* inode_ = nullptr;
  InodeRef inodeRef_;
  // The user the requests name; installed for every fetch.
  CallerIdentity caller_;
  BufferInfo* binfo_ = nullptr;
  uint32_t rowIterator_ = 0;

  Mutex fetchMutex_;
  bool fetchScheduled_ GUARDED_BY(fetchMutex_) = false;
  AsyncReqBuffer* fetchJob_ GUARDED_BY(fetchMutex_) = nullptr;
  BufferInfo* fetcherHead_ GUARDED_BY(fetchMutex_) = nullptr;
  BufferInfo* fetcherTail_ GUARDED_BY(fetchMutex_) = nullptr;
  // Written under the fetch mutex; read by consumers without it.
  std::atomic<int> fetchererr_{0};
  std::atomic<int> numFetcherBuffer_{0};
  int maxNFetcherBuffer_ = kTableScanBuffers;
  std::atomic<size_t> fetcherBufferSize_{0};
  size_t maxFetcherBufferSize_ = kTableScanBytes;
  ScanRequest scanReq_ GUARDED_BY(fetchMutex_);
  ScanResponse scanResp_ GUARDED_BY(fetchMutex_);
  bool scanFinished_ GUARDED_BY(fetchMutex_) = false;
  bool closed_ GUARDED_BY(fetchMutex_) = false;
  std::atomic<int> numScans_{0};
  size_t scannerPrefetchBytes_ GUARDED_BY(fetchMutex_) = kFirstPrefetchBytes;
  std::atomic<RpcBinding* const*> lastBindings_{nullptr};
  std::atomic<int32_t> numBindings_{0};
  std::atomic<int> nemptyscans_{0};
  std::atomic<int> expectedSize_{0};
  uint64_t clientId_ = 0;
  TabletEntry tablet_ GUARDED_BY(fetchMutex_);
  // A data block (new char[]) of a buffer moved past, and its capacity.
  char* spare_ GUARDED_BY(fetchMutex_) = nullptr;
  size_t spareSize_ GUARDED_BY(fetchMutex_) = 0;
  // A consumer's growing scratch arena of a buffer moved past, kept with
  // its largest block for the next fetched buffer.
  Arena* spareArena_ GUARDED_BY(fetchMutex_) = nullptr;
  bool shouldFlush_ = false;
  bool shouldDecompress_ = false;
  bool streamsConsumer_ = false;
};

}  // namespace tyrn::fs
