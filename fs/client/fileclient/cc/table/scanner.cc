// The table scan: initialisation, the fetch with its request loop, the rows
// of a fetched buffer, Next with its read-ahead, and Close.
#include "fs/client/fileclient/cc/table/scanner.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_retry.h"
#include "fs/common/arena.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_SCANNER_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// The source of scan sequence numbers, started from a random number of a
// generator of our own: the host's rand belongs to the host.
std::atomic<uint32_t> globSeqNumber_{0};

uint64_t NextClientId() {
  static std::once_flag seeded;
  std::call_once(seeded, [] {
    std::mt19937_64 gen(ScanaheadClientId.load());
    globSeqNumber_.fetch_add(static_cast<uint32_t>(gen()));
  });
  const uint32_t n = globSeqNumber_.fetch_add(1);
  return ScanaheadClientId.load() | (n & 0xFFFF);
}

StringRef RefOf(const std::string& s) { return StringRef(s.data(), s.size()); }

// Times a fetch for its slow-call trace while the threshold is on.
struct FetchTimer {
  FetchTimer()
      : threshold(slowOpsTraceThreshold.load(std::memory_order_relaxed)),
        start(threshold > 0 ? Clock::Get()->NowMicros() : 0) {}
  ll SlowMs() const {
    if (threshold <= 0) return -1;
    const ll ms = (Clock::Get()->NowMicros() - start) / 1000;
    return ms >= threshold ? ms : -1;
  }
  int32_t threshold;
  int64_t start;
};

}  // namespace

// ---- Buffers ----

Scanner::BufferInfo::BufferInfo(Arena* arena)
    : scratchMem_(arena != nullptr ? arena : new Arena(ArenaDbg::TagPrefetchScanner)) {}

Scanner::BufferInfo::~BufferInfo() {
  delete[] buffer_;
  delete scratchMem_;
}

void Scanner::FreeBufferChain(BufferInfo* head) {
  while (head != nullptr) {
    BufferInfo* next = head->bnext_;
    delete head;
    head = next;
  }
}

void Scanner::AppendFetched(BufferInfo* binfo) {
  binfo->bnext_ = nullptr;
  if (fetcherTail_ != nullptr) {
    fetcherTail_->bnext_ = binfo;
  } else {
    fetcherHead_ = binfo;
  }
  fetcherTail_ = binfo;
  numFetcherBuffer_.fetch_add(1, std::memory_order_relaxed);
  fetcherBufferSize_.fetch_add(binfo->size_, std::memory_order_relaxed);
}

Scanner::BufferInfo* Scanner::PopFetched() {
  BufferInfo* b = fetcherHead_;
  if (b == nullptr) return nullptr;
  fetcherHead_ = b->bnext_;
  if (fetcherHead_ == nullptr) fetcherTail_ = nullptr;
  b->bnext_ = nullptr;
  numFetcherBuffer_.fetch_sub(1, std::memory_order_relaxed);
  fetcherBufferSize_.fetch_sub(b->size_, std::memory_order_relaxed);
  return b;
}

bool Scanner::RoomForAnother() const {
  return numFetcherBuffer_.load(std::memory_order_relaxed) < maxNFetcherBuffer_ &&
         fetcherBufferSize_.load(std::memory_order_relaxed) < maxFetcherBufferSize_;
}

std::string Scanner::Name() const { return inode_ != nullptr ? inode_->Name() : std::string(); }

// ---- Life cycle ----

Scanner::Scanner() = default;

Scanner::~Scanner() { Close(); }

int Scanner::Init(FenClient* client, Inode* table, const StringRef* startKey,
                  const StringRef* stopKey, const RowConstraint& rc, bool shouldFlush,
                  bool shouldDecompress) {
  return InitInternal(client, table, startKey, stopKey, rc, shouldFlush, shouldDecompress, false,
                      kTableScanBuffers, kTableScanBytes);
}

int Scanner::InitInternal(FenClient* client, Inode* table, const StringRef* startKey,
                          const StringRef* stopKey, const RowConstraint& rc, bool shouldFlush,
                          bool shouldDecompress, bool streamsConsumer, int maxNFetcherBuffer,
                          size_t maxFetcherBufferSize) {
  TRACE(Client, Debug, " -- Enter Scanner Init -- table %s", table->Name().c_str());
  clientId_ = NextClientId();
  client_ = client;
  inode_ = table;
  inodeRef_ = table->NewRef();
  caller_ = CallerIdentity();
  maxNFetcherBuffer_ = maxNFetcherBuffer;
  maxFetcherBufferSize_ = maxFetcherBufferSize;
  shouldFlush_ = shouldFlush;
  shouldDecompress_ = shouldDecompress;
  streamsConsumer_ = streamsConsumer;
  rowIterator_ = 0;
  numScans_ = 0;
  fetchererr_ = 0;
  nemptyscans_ = 0;
  expectedSize_ = static_cast<int>(kTableScanBytes);
  lastBindings_ = nullptr;
  numBindings_ = 0;
  MutexLock l(&fetchMutex_);
  scannerPrefetchBytes_ = kFirstPrefetchBytes;
  scanFinished_ = false;
  closed_ = false;
  scanReq_.Clear();
  const StringRef start = startKey != nullptr ? *startKey : StringRef();
  const StringRef stop = stopKey != nullptr ? *stopKey : StringRef();
  scanReq_.set_startkey(start.data(), start.size());
  if (!stop.empty() && stop.cmp(start) == 0) {
    // The one row of that key: the end is the key followed by a zero byte.
    std::string end(stop.view());
    end.push_back('\0');
    scanReq_.set_endkey(end);
  } else {
    scanReq_.set_endkey(stop.data(), stop.size());
  }
  *scanReq_.mutable_constraint() = rc;
  scanReq_.set_bufsz(static_cast<uint32_t>(kFirstPrefetchBytes));
  if (int err = client->AddCredentials(scanReq_.mutable_creds(), nullptr, nullptr); err != 0) {
    // Nothing goes without them: the first Next returns this.
    fetchererr_ = err;
    scanFinished_ = true;
  }
  TRACE(Client, Debug, " -- Exit Scanner Init -- table %s", table->Name().c_str());
  return 0;
}

int Scanner::Close() {
  MutexLock l(&fetchMutex_);
  if (closed_) return 0;
  scanFinished_ = true;
  while (fetchScheduled_ || fetchJob_ != nullptr) {
    if (fetchScheduled_) {
      TRACE(Client, Debug, " -- Scanner Close -- table %s, waiting background thread to finish",
            Name().c_str());
    }
    if (fetchJob_ == nullptr) break;
    WaitForJob();
    ReleaseJob();
  }
  TRACE(Client, Debug, "Scanner Close called with buffered size %d",
        static_cast<int>(currentSize() + fetcherBufferSize()));
  UpdateBufferInfo(nullptr, nullptr);
  while (BufferInfo* b = PopFetched()) delete b;
  delete[] std::exchange(spare_, nullptr);
  spareSize_ = 0;
  delete std::exchange(spareArena_, nullptr);
  closed_ = true;
  return 0;
}

// ---- Fetching ----

void Scanner::BackgroundFetchData(JNIEnv*, void* scanner, int) {
  static_cast<Scanner*>(scanner)->Fetch(true, nullptr, nullptr, nullptr, nullptr);
}

void Scanner::FetchData(bool* needsRefill, GetScanNextKey* getNextKey, DecodeScannedRow* decoder,
                        int32_t* sizeAdded) {
  Fetch(false, needsRefill, getNextKey, decoder, sizeAdded);
}

void Scanner::Fetch(bool background, bool* needsRefill, GetScanNextKey* getNextKey,
                    DecodeScannedRow* decoder, int32_t* sizeAdded) {
  CallerIdentity::Scope as(caller_);
  MutexLock l(&fetchMutex_);
  const std::string name = Name();
  TRACE(Client, Debug, " -- Enter Scanner FetchData -- table %s", name.c_str());
  TRACE(Client, Debug, "Buffers %d - %d", numFetcherBuffer(), maxNFetcherBuffer_);
  TRACE(Client, Debug, "Buffersize %d - %d", static_cast<int>(fetcherBufferSize()),
        static_cast<int>(maxFetcherBufferSize_));
  size_t added = 0;
  if (!RoomForAnother() || scanFinished_) {
    // The last fetch's result stands: a consumer fetching again after a
    // failure still sees it.
    TRACE(Client, Debug,
          "Exiting fetch data: Another thread already fetched rows, background refill not "
          "needed");
  } else {
    const FetchTimer timer;
    if (++numScans_ > kSynchronousFetches && scannerPrefetchBytes_ == kFirstPrefetchBytes) {
      scannerPrefetchBytes_ = kLaterPrefetchBytes;
    }
    auto* binfo = new BufferInfo(streamsConsumer_ ? ConsumerArena() : nullptr);
    binfo->buffer_ = std::exchange(spare_, nullptr);
    binfo->size_ = std::exchange(spareSize_, 0);
    scanReq_.set_bufsz(static_cast<uint32_t>(scannerPrefetchBytes_));
    scanReq_.set_clientid(clientId_);
    *scanReq_.mutable_filter() = filter_;
    bool append = false;
    int err = FetchInto(binfo, getNextKey, decoder, background, &append);
    if (append) {
      AppendFetched(binfo);
      added = binfo->totalMemUsage_;
      if (ll ms = timer.SlowMs(); ms >= 0) {
        TRACE(Client, Err, "Scanner FetchData for table %s took %lld ms", name.c_str(), ms);
      }
    } else {
      delete binfo;
    }
    fetchererr_ = err;
  }
  if (needsRefill != nullptr) *needsRefill = RoomForAnother();
  if (sizeAdded != nullptr) *sizeAdded = static_cast<int32_t>(added);
  fetchScheduled_ = false;
  // Traced before the lock goes: Close may free the scanner right after.
  TRACE(Client, Debug, " -- Exit Scanner FetchData -- table %s, err %lld needsRefill %d",
        name.c_str(), static_cast<ll>(fetchererr()), RoomForAnother() ? 1 : 0);
}

int Scanner::FetchInto(BufferInfo* binfo, GetScanNextKey* getNextKey, DecodeScannedRow* decoder,
                       bool background, bool* append) {
  TableState* state = TableStateOf(inode_);
  const std::string name = Name();
  bool schemaOld = false;
  for (;;) {
    if (shouldFlush_ && !background) {
      TRACE(Client, Debug, "Scanner FetchData: Flush before fetch for table %s", name.c_str());
      PutsOf(inode_)->FlushPutBuffersKeepingError(client_);
    }
    const StringRef start = RefOf(scanReq_.startkey());
    if (int err = state->GetTabletEntry(client_, start, &tablet_, false); err != 0) {
      TRACE(Client, Err, "Unable to get tablet entry for table %s, Unexpected error: %s(%lld).",
            name.c_str(), STRERROR(std::abs(err)), static_cast<ll>(err));
      scanFinished_ = true;
      return err;
    }
    if (streamsConsumer_) scanReq_.set_streamsconsumer(true);
    scanReq_.set_schemaversion(state->schemaVersion());
    TRACE(Client, Debug, "Scanner FetchData: Sending ScanRPC for table %s with bufferSize %d ",
          name.c_str(), static_cast<int>(binfo->size_));
    size_t copied = 0;
    RpcBinding* const* bindings = nullptr;
    int32_t numBindings = 0;
    const std::string sentFrom = scanReq_.startkey();
    int status = client_->DBScanRPC(inode_, &tablet_.fid_, &scanReq_, &scanResp_, &bindings,
                                    &numBindings, &binfo->buffer_, &binfo->size_, &copied);
    lastBindings_.store(bindings, std::memory_order_release);
    numBindings_.store(numBindings, std::memory_order_release);
    binfo->totalMemUsage_ = binfo->size_;
    TRACE(Client, Debug, "Scanner FetchData: Received ScanRPC for table %s with bufferSize %d ",
          name.c_str(), static_cast<int>(binfo->size_));
    if (status == 0 && scanResp_.schemaversionold()) schemaOld = true;
    if (status == ERANGE) {
      state->InvalidateTabletEntry(tablet_);
      TRACE(Client, Debug, "Scanner FetchData: ERANGE during scan for table %s, trying again",
            name.c_str());
      continue;
    }
    if (status == ESTALE) {
      if (RelookupMovedTablet(state, client_, RefOf(sentFrom), ESTALE, &tablet_) == 0) {
        TRACE(Client, Debug,
              "Scanner FetchData: Got ESTALE during scan for table %s, trying again after "
              "refreshing tablet-map",
              name.c_str());
        continue;
      }
      return FailedStatus(ESTALE);
    }
    if (status != 0) return FailedStatus(status);

    if (scanResp_.has_filter()) filter_.MergeFrom(scanResp_.filter());
    const int rows = scanResp_.rows_size();
    AddClientCounter(ClientCounter::scannumrows, rows);
    TRACE(Client, Debug, "Scanner FetchData: Scan of table %s received %lld rows memoryadded %d",
          name.c_str(), static_cast<ll>(rows), static_cast<int>(binfo->totalMemUsage_));
    if (rows == 0) {
      nemptyscans_.fetch_add(1, std::memory_order_relaxed);
      expectedSize_ = 0;
    } else {
      nemptyscans_ = 0;
      expectedSize_ = static_cast<int>(binfo->size_);
    }
    if (scanResp_.has_nextkey()) {
      if (!streamsConsumer_ && RefOf(scanResp_.nextkey()).cmp(RefOf(sentFrom)) <= 0) {
        // A page that promises more without moving on would be asked for
        // again and again.
        TRACE(Client, Err,
              "Scanner FetchData: scan of table %s answered a next key that does not pass the "
              "start key",
              name.c_str());
        scanFinished_ = true;
        return EIO;
      }
      scanReq_.set_startkey(scanResp_.nextkey());
    } else {
      TRACE(Client, Debug, "Scanner FetchData: Finished scanning for table %s", name.c_str());
      scanFinished_ = true;
    }
    if (rows == 0 && !scanFinished_) {
      TRACE(Client, Debug,
            "Scanner FetchData: No data returned from current tablet during scan for table %s, "
            "moving to next one.",
            name.c_str());
      continue;
    }
    PopulateFetchedRows(binfo, inode_, decoder);
    if (getNextKey != nullptr && !scanResp_.has_nextkey()) ContinueAfterLastRow(binfo, getNextKey);
    *append = true;
    if (schemaOld) state->UpdateSchema(client_);
    return 0;
  }
}

int Scanner::FailedStatus(int status) {
  scanFinished_ = true;
  const std::string name = Name();
  switch (status) {
    case EINVAL:
      if (!inode_->json(client_)) {
        const FidNums n(tablet_.fid_);
        TRACE(Client, Err,
              "Invalid Scan Request for table %s. Terminating Scan on tablet %llu.%llu.%llu",
              name.c_str(), n.cid, n.cinum, n.uniq);
      }
      return -EINVAL;
    case EFBIG:
      return -EFBIG;
    case EOPNOTSUPP:
      TRACE(Client, Err,
            "Scanner initialization failed since bulkload attribute is set on the table");
      return -EOPNOTSUPP;
    case ENOSYS:
      // A stream consumer's scan ends quietly on a rejected call.
      if (streamsConsumer_) return status;
      break;
    default:
      break;
  }
  const int result = status == EACCES ? -EACCES : status;
  const FidNums n(tablet_.fid_);
  TRACE(Client, Err,
        "Failed scanner initialization for table %s, Unexpected error: %s(%lld) for fid "
        "%llu.%llu.%llu",
        name.c_str(), STRERROR(std::abs(result)), static_cast<ll>(result), n.cid, n.cinum, n.uniq);
  return result;
}

size_t Scanner::PopulateFetchedRows(BufferInfo* binfo, Inode* table, DecodeScannedRow* decoder) {
  // Every block of the arena is this buffer's: a kept arena comes to it
  // with nothing counted.
  Arena* arena = binfo->scratchMem_;
  binfo->rows_.clear();
  binfo->rows_.reserve(static_cast<size_t>(scanResp_.rows_size()));
  size_t offset = 0;
  for (const ScanRow& r : scanResp_.rows()) {
    ScannedRow& row = binfo->rows_.emplace_back();
    row.keyLength = r.keylength();
    row.families = r.values_size();
    // A row's ids and lengths side by side in one piece of the arena.
    int* ids = nullptr;
    int* lengths = nullptr;
    if (row.families > 0) {
      const auto families = static_cast<size_t>(row.families);
      ids = reinterpret_cast<int*>(arena->AllocateAligned(2 * sizeof(int) * families));
      lengths = ids + families;
    }
    size_t rowLength = 0;
    int i = 0;
    for (const FamilyValueIndex& v : r.values()) {
      ids[i] = v.id();
      lengths[i] = static_cast<int>(v.length());
      rowLength += v.length();
      i++;
    }
    row.fIds = ids;
    row.fLengths = lengths;
    row.rowLength = rowLength;
    // The request checked that the rows' keys and values are the data.
    row.data = binfo->buffer_ + offset;
    if (decoder != nullptr) row.err = decoder(table, arena, &row);
    offset += row.keyLength + row.rowLength;
  }
  if (shouldDecompress_ && table->vardel(client_)) DecompressRows(binfo);
  const size_t taken = arena->blocksMemSz();
  binfo->totalMemUsage_ += taken;
  return taken;
}

// ---- Reading ----

void Scanner::ReleaseJob() {
  if (fetchJob_ == nullptr) return;
  fetchJob_->Free(nullptr);
  fetchJob_ = nullptr;
}

void Scanner::WaitForJob() {
  AsyncReqBuffer* job = fetchJob_;
  fetchMutex_.Unlock();
  job->WaitOnCompletion();
  fetchMutex_.Lock();
}

void Scanner::KeepDataBlock() {
  // A decompressed buffer's block is not of the capacity its size_ gives.
  if (binfo_ == nullptr || spare_ != nullptr || shouldDecompress_) return;
  spare_ = std::exchange(binfo_->buffer_, nullptr);
  spareSize_ = std::exchange(binfo_->size_, 0);
}

void Scanner::MaybeReadAhead() {
  if (numScans_ <= kSynchronousFetches || fetchScheduled_ || scanFinished_) return;
  ReleaseJob();
  if (g_WriteQueue.IsFull()) return;
  if (shouldFlush_) {
    // On this thread: a flush waits for put buffers that queue behind the
    // read-ahead, so the read-ahead itself must not wait for them.
    TRACE(Client, Debug, "Scanner FetchData: Flush before fetch for table %s", Name().c_str());
    PutsOf(inode_)->FlushPutBuffersKeepingError(client_);
  }
  fetchJob_ = g_WriteQueue.ScheduleAsyncRequest(BackgroundFetchData, this);
  fetchScheduled_ = true;
}

int Scanner::Next(int numRows, ScannedRow* rows, int* retRows) {
  TRACE(Client, Debug, " -- Enter Scanner Next -- table %s, numRows = %lld", Name().c_str(),
        static_cast<ll>(numRows));
  int result = 0;
  if (binfo_ == nullptr || rowIterator_ >= binfo_->rows_.size()) {
    MutexLock l(&fetchMutex_);
    while (fetcherHead_ == nullptr) {
      if (scanFinished_) break;
      if (fetchScheduled_ && fetchJob_ != nullptr) {
        if (fetchJob_->Withdraw()) {
          // No flusher has started the read-ahead: waiting for one to wake
          // would only add to the wait, so the fetch runs here, as the
          // flusher would have run it (the flush went before it was queued).
          ReleaseJob();
          TRACE(Client, Debug, "Scanner::Next() calling scanRPC");
          fetchMutex_.Unlock();
          Fetch(true, nullptr, nullptr, nullptr, nullptr);
          fetchMutex_.Lock();
          continue;
        }
        TRACE(Client, Debug, "Scanner::Next() waiting for scanRPC");
        WaitForJob();
        continue;
      }
      ReleaseJob();
      TRACE(Client, Debug, "Scanner::Next() calling scanRPC");
      fetchScheduled_ = true;
      fetchMutex_.Unlock();
      Fetch(false, nullptr, nullptr, nullptr, nullptr);
      fetchMutex_.Lock();
    }
    result = fetchererr();
    if (result == 0 && fetcherHead_ != nullptr) {
      KeepDataBlock();
      UpdateBufferInfo(PopFetched(), nullptr);
      rowIterator_ = 0;
      TRACE(Client, Debug,
            " -- Scanner Next Got New Buffer -- table %s, Error = %s(%lld), totalRows = %lld, "
            "bufferSize = %lld",
            Name().c_str(), STRERROR(0), 0LL, static_cast<ll>(currentRows()),
            static_cast<ll>(currentSize()));
      MaybeReadAhead();
    }
  }
  int n = 0;
  if (binfo_ != nullptr) {
    const size_t total = binfo_->rows_.size();
    while (n < numRows && rowIterator_ < total) rows[n++] = binfo_->rows_[rowIterator_++];
  }
  *retRows = n;
  TRACE(Client, Debug,
        " -- Exit Scanner Next -- table %s, Error = %s(%lld), retRows = %lld, numRows = %lld",
        Name().c_str(), STRERROR(std::abs(result)), static_cast<ll>(result), static_cast<ll>(n),
        static_cast<ll>(numRows - n));
  return result;
}

}  // namespace tyrn::fs
