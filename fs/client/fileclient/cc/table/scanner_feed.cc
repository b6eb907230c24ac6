// A stream consumer's side of the scanner: replies it fetched itself,
// polling for rows without waiting, the buffers it moves past, the memory it
// charges, the continuation after a partition's last message, and the
// decompression of stream documents in fetched rows.
#include "fs/client/fileclient/cc/table/scanner_feed.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/dbclient_read.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_SCANNER_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// Room the decompressor may need past the last document for its last chunk.
constexpr int64_t kDecompressSlack = 8192;
// A decompressed buffer stays below this; its lengths travel as int.
constexpr int64_t kMaxDecompressedBuffer = int64_t{1} << 31;

}  // namespace

void Scanner::ContinueAfterLastRow(const BufferInfo* binfo, GetScanNextKey* getNextKey) {
  TRACE(Client, Debug,
        "FetchData: scan finished for table, changing startkey to one after last received key.");
  if (!binfo->rows_.empty()) {
    const ScannedRow& last = binfo->rows_.back();
    StringRef next;
    getNextKey(StringRef(last.data, last.keyLength), &next);
    scanReq_.set_startkey(next.data(), next.size());
    char text[kTracedKeyLen];
    TRACE(Client, Debug, "StartKey:[%s]", DumpPrintableString(next, text, sizeof text));
    delete[] next.data_;
  }
  // A consumer's scan polls on: only a failure or Close finishes it.
  scanFinished_ = false;
}

Arena* Scanner::ConsumerArena() {
  Arena* arena = std::exchange(spareArena_, nullptr);
  if (arena == nullptr) return new Arena(ArenaDbg::TagPrefetchScanner, Arena::Growth::kGeometric);
  arena->Rewind();
  return arena;
}

void Scanner::UpdateScanAheadBuffer(const ScanResponse* resp, iovec* iov, bool* needsRefill,
                                    GetScanNextKey* getNextKey, DecodeScannedRow* decoder,
                                    int32_t* sizeAdded) {
  MutexLock l(&fetchMutex_);
  size_t added = 0;
  scanResp_ = *resp;
  const int rows = scanResp_.rows_size();
  AddClientCounter(ClientCounter::scannumrows, rows);
  TRACE(Client, Debug, "UpdateScanAheadBuffer: Scan of table %s received %lld rows", Name().c_str(),
        static_cast<ll>(rows));
  const bool overruns =
      rows > 0 && ScanReplyDataLength(scanResp_) > static_cast<int64_t>(iov->iov_len);
  // A refused reply moves nothing on: its rows are fetched again.
  if (!overruns && scanResp_.has_nextkey()) scanReq_.set_startkey(scanResp_.nextkey());
  if (overruns) {
    // Rows that point past the block would read outside it.
    TRACE(Client, Err,
          "UpdateScanAheadBuffer: the rows of table %s (%lld) claim more than the %lld bytes "
          "handed over",
          Name().c_str(), static_cast<ll>(rows), static_cast<ll>(iov->iov_len));
    fetchererr_ = EPROTO;
  } else if (rows > 0) {
    nemptyscans_ = 0;
    expectedSize_ = static_cast<int>(iov->iov_len);
    auto* binfo = new BufferInfo(ConsumerArena());
    binfo->buffer_ = static_cast<char*>(iov->iov_base);
    binfo->size_ = iov->iov_len;
    binfo->totalMemUsage_ = iov->iov_len;
    *iov = {nullptr, 0};
    PopulateFetchedRows(binfo, inode_, decoder);
    if (!scanResp_.has_nextkey() && getNextKey != nullptr) {
      TRACE(Client, Debug,
            "UpdateScanAheadBuffer: no nextkey, change startkey for next scan to one after last "
            "received key.");
      ContinueAfterLastRow(binfo, getNextKey);
    }
    AppendFetched(binfo);
    added = binfo->totalMemUsage_;
  } else {
    TRACE(Client, Debug, "UpdateScanAheadBuffer: %d rows fetched, ignore updating buffer.", rows);
    nemptyscans_.fetch_add(1, std::memory_order_relaxed);
    expectedSize_ = 0;
  }
  if (needsRefill != nullptr) *needsRefill = RoomForAnother();
  if (sizeAdded != nullptr) *sizeAdded = static_cast<int32_t>(added);
}

void Scanner::UpdateBufferInfo(BufferInfo* fetched, BufferInfo** toBeDeleted) {
  if (binfo_ != nullptr) {
    if (toBeDeleted != nullptr) {
      binfo_->bnext_ = *toBeDeleted;
      *toBeDeleted = binfo_;
    } else {
      delete binfo_;
    }
  }
  binfo_ = fetched;
}

int Scanner::GetRowFromBuffer(ScannedRow** row, int32_t* bufferMemFreed, BufferInfo** toBeDeleted) {
  TRACE(Client, Debug, " -- Enter GetRowFromBuffer -- table %s, rowIterator at %d and totalRows %d",
        Name().c_str(), static_cast<int>(rowIterator_), static_cast<int>(currentRows()));
  *row = nullptr;
  int64_t freed = 0;
  int result = 0;
  auto rowHere = [this] { return binfo_ != nullptr && rowIterator_ < binfo_->rows_.size(); };
  if (rowHere()) {
    *row = &binfo_->rows_[rowIterator_];
  } else {
    if (fetchMutex_.TryLock()) {
      result = fetchererr();
      do {
        BufferInfo* taken = PopFetched();
        if (binfo_ != nullptr) freed += static_cast<int64_t>(binfo_->totalMemUsage_);
        // Its rows are taken: the next fetched buffer reuses its arena.
        if (binfo_ != nullptr && spareArena_ == nullptr) {
          spareArena_ = std::exchange(binfo_->scratchMem_, nullptr);
        }
        UpdateBufferInfo(taken, toBeDeleted);
        rowIterator_ = 0;
        TRACE(Client, Debug,
              " -- Scanner Poll Got New Buffer -- table %s, Error = %s(%lld), totalRows = %lld, "
              "bufferSize = %lld",
              Name().c_str(), STRERROR(std::abs(result)), static_cast<ll>(result),
              static_cast<ll>(currentRows()), static_cast<ll>(currentSize()));
      } while (binfo_ != nullptr && binfo_->rows_.empty());
      fetchMutex_.Unlock();
    }
    // While a fetch holds the mutex nothing moves: the consumer polls again.
    if (rowHere()) {
      *row = &binfo_->rows_[rowIterator_];
    } else {
      result = fetchererr();
    }
  }
  TRACE(Client, Debug,
        " -- Exit GetRowFromBuffer Poll -- table %s, Error = %s(%lld), rowIterator at %d and "
        "totalRows %d",
        Name().c_str(), STRERROR(std::abs(result)), static_cast<ll>(result),
        static_cast<int>(rowIterator_), static_cast<int>(currentRows()));
  if (bufferMemFreed != nullptr) *bufferMemFreed = static_cast<int32_t>(freed);
  return result;
}

int32_t Scanner::MemoryUsage() {
  MutexLock l(&fetchMutex_);
  uint32_t sum = binfo_ != nullptr ? static_cast<uint32_t>(binfo_->totalMemUsage_) : 0;
  for (const BufferInfo* b = fetcherHead_; b != nullptr; b = b->bnext_) {
    sum += static_cast<uint32_t>(b->totalMemUsage_);
  }
  return static_cast<int32_t>(sum);
}

// ---- Decompression ----

namespace {

// What one family of a fetched row will take once decompressed: the larger
// of its stored and its announced size, so that a document that turns out
// larger than announced cannot take a later row's room.
struct FamilyBudget {
  int64_t budget = 0;
  bool compressed = false;
};

FamilyBudget BudgetOf(const char* bytes, int length) {
  FamilyBudget b;
  b.budget = length;
  bool compressed = false;
  uint32_t post = 0;
  if (rowfmt::Document::ComputeSizePostUncompression(StringRef(bytes, length), &compressed,
                                                     &post) == 0 &&
      compressed) {
    b.compressed = true;
    if (static_cast<int64_t>(post) > b.budget) b.budget = post;
  }
  return b;
}

}  // namespace

void Scanner::DecompressRows(BufferInfo* binfo) {
  // First pass: the room every row needs, and whether any document is
  // compressed.
  int64_t total = 0;
  bool anyCompressed = false;
  for (const ScannedRow& row : binfo->rows_) {
    total += static_cast<int64_t>(row.keyLength);
    const char* p = row.data + row.keyLength;
    for (int f = 0; f < row.families; f++) {
      const FamilyBudget b = BudgetOf(p, row.fLengths[f]);
      total += b.budget;
      anyCompressed |= b.compressed;
      p += row.fLengths[f];
    }
  }
  if (!anyCompressed) return;
  if (total + kDecompressSlack >= kMaxDecompressedBuffer) {
    // Too large to hold: the rows stay as they came, the compressed ones
    // marked.
    for (ScannedRow& row : binfo->rows_) {
      const char* p = row.data + row.keyLength;
      for (int f = 0; f < row.families; f++) {
        if (BudgetOf(p, row.fLengths[f]).compressed) row.err = E2BIG;
        p += row.fLengths[f];
      }
    }
    return;
  }
  const auto capacity = static_cast<size_t>(total + kDecompressSlack);
  std::unique_ptr<char[]> out(new char[capacity]);
  size_t w = 0;
  for (ScannedRow& row : binfo->rows_) {
    const char* r = row.data;
    char* newData = out.get() + w;
    std::memcpy(newData, r, row.keyLength);
    w += row.keyLength;
    r += row.keyLength;
    // The arrays are the buffer's own, from its scratch arena.
    int* lengths = const_cast<int*>(row.fLengths);
    size_t rowLength = 0;
    for (int f = 0; f < row.families; f++) {
      const int stored = lengths[f];
      const FamilyBudget b = BudgetOf(r, stored);
      uint32_t used = 0;
      int err = rowfmt::Document::DecompressSerializedDoc(
          StringRef(r, stored), out.get() + w, static_cast<uint32_t>(capacity - w), &used);
      if (err == 0 && static_cast<int64_t>(used) > b.budget) err = EINVAL;
      if (err != 0) {
        row.err = err;
        std::memcpy(out.get() + w, r, static_cast<size_t>(stored));
        used = static_cast<uint32_t>(stored);
      }
      lengths[f] = static_cast<int>(used);
      w += used;
      r += stored;
      rowLength += used;
    }
    row.data = newData;
    row.rowLength = rowLength;
  }
  delete[] binfo->buffer_;
  binfo->buffer_ = out.release();
}

}  // namespace tyrn::fs
