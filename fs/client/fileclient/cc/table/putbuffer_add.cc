// Adding rows to a table's put buffers: finding the open buffer of the row's
// key range and user, or making and registering one, while the table stays
// within its memory limits.
#include <algorithm>
#include <cerrno>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/putbuffercontroller.h"
#include "fs/client/fileclient/cc/table/table_client_ext.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/check.h"
#include "fs/common/clock.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFER_CC);

namespace tyrn::fs {

namespace {

// Rows above this size are refused.
constexpr size_t kMaxRowSize = 0x7FFFFFFE;

using ll = long long;
using ull = unsigned long long;

// Milliseconds since `startMicros` when slow-operation traces are on, else 0.
struct SlowTimer {
  SlowTimer() : threshold(slowOpsTraceThreshold.load(std::memory_order_relaxed)) {
    if (threshold > 0) start = Clock::Get()->NowMicros();
  }
  bool Slow(ll* ms) const {
    if (threshold <= 0) return false;
    *ms = (Clock::Get()->NowMicros() - start) / 1000;
    return *ms >= threshold;
  }
  int64_t threshold;
  int64_t start = 0;
};

}  // namespace

bool DbClntPutBuffer::shouldFlush(size_t needed) {
  TYRN_CHECK(!isFree_);
  TRACE(Client, Debug, " -- Enter shouldFlush -- table %s, needed = %llu",
        PutTraceName(inode_).c_str(), static_cast<ull>(needed));
  bool r;
  const uint64_t pageSize = static_cast<uint64_t>(pbufPageSize_);
  const uint64_t target = static_cast<uint64_t>(TARGET_PUTBUFFER_SIZE.load());
  const bool tooManyPages = static_cast<uint64_t>(nsiov_) > kMaxPutBufferPages ||
                            (needed + bytesUsed_ + pageSize - 1) / pageSize > kMaxPutBufferPages;
  // A request carries at most 2^31 - 1 bytes: a row that would pass that goes alone.
  const bool tooManyBytes = bytesUsed_ > 0 && needed + bytesUsed_ > kMaxPutBufferBytes;
  if (tooManyPages || tooManyBytes) {
    r = true;
  } else if (needed > target) {
    r = hasLargeRow_;
  } else {
    r = needed + bytesUsed_ > target;
  }
  TRACE(Client, Debug, " -- Exit shouldFlush -- table %s, needed = %llu, result = %lld",
        PutTraceName(inode_).c_str(), static_cast<ull>(needed), static_cast<ll>(r));
  return r;
}

void DbClntPutBuffer::AddRow(ApiCommonPut* row, size_t rowSize) {
  TYRN_CHECK(!isFree_);
  if (rowSize == 0 || row == nullptr) return;
  tyrnPutVec_.push_back(row);
  totalRows_++;
  if (rowSize > maxRowSize_) maxRowSize_ = rowSize;
  bytesUsed_ += rowSize;
  if (rowSize > static_cast<uint64_t>(TARGET_PUTBUFFER_SIZE.load())) hasLargeRow_ = true;
  const char kind = row->getType();
  if (ApiCommonPut::IsAsyncKind(kind)) {
    hasAsyncRequest_ = true;
  } else if (ApiCommonPut::IsBufferedKind(kind)) {
    hasBufferedRequest_ = true;
  } else {
    hasSyncRequest_ = true;
  }
  if (ARow* arow = row->getARow()) {
    isGateway_ = true;
    bool seen = false;
    for (uint64_t s : streams_) seen = seen || s == arow->streamId;
    if (!seen) streams_.push_back(arow->streamId);
  }
}

int TablePuts::PutRow(FenClient* client, ApiCommonPut* row, size_t rowSize, bool flushLocked,
                      DbClntPutBufferWaiter* waiter, std::vector<DbClntPutBuffer*>* pbufs) {
  SlowTimer timer;
  const StringRef key = *row->getKey();
  // The caller may hold the flush-wait lock, under which no table lock is
  // taken: traces name the table by its inode, not by the table state.
  TRACE(Client, Debug, " -- Enter PutRow -- table: %s, rowSize = %llu",
        state_->inode()->Name().c_str(), static_cast<ull>(rowSize));
  int err = 0;
  if (rowSize > kMaxRowSize) {
    char kbuf[kTracedKeyLen];
    TRACE(Client, Err, "Skipping a large row for table %s, key = %s, size = %lu, limit = %lld",
          state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf),
          static_cast<unsigned long>(rowSize), static_cast<ll>(kMaxRowSize + 1));
    err = E2BIG;
  } else if (rowSize == 0) {
    // A size that the caller computed; a row without bytes cannot be sent.
    TRACE(Client, Err, "PutRow for table %s: a row of size 0 is refused",
          state_->inode()->Name().c_str());
    err = EINVAL;
  } else if (state_->check_and_clear_periodic_flush() != 0) {
    err = EIO;
  } else if (DbClntPutBuffer* pb =
                 GetPutBuffer(client, key, rowSize, flushLocked, waiter, pbufs, &err)) {
    pb->mutex()->AssertHeld();
    pb->AddRow(row, rowSize);
    pb->Unlock();
  }
  TRACE(Client, Debug, " -- Exit PutRow -- table: %s, rowSize = %llu, err = %lld",
        state_->inode()->Name().c_str(), static_cast<ull>(rowSize), static_cast<ll>(err));
  ll ms = 0;
  if (err == 0 && timer.Slow(&ms)) {
    TRACE(Client, Err, "PutRow for table %s took %lld ms", state_->inode()->Name().c_str(), ms);
  }
  return err;
}

int TablePuts::PutRowMut(FenClient* client, StringRef key, std::deque<ApiCommonPut*> puts,
                         std::deque<int> sizes, DbClntPutBufferWaiter* waiter,
                         std::vector<DbClntPutBuffer*>* pbufs, int totBytes) {
  char kbuf[kTracedKeyLen];
  TRACE(Client, Debug, " -- Enter PutRowMut -- table: %s, key :%s numElem = %lld, tot=%lld",
        state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf),
        static_cast<ll>(puts.size()), static_cast<ll>(totBytes));
  int err = 0;
  // Every part must count bytes: the buffer reserves their sum.
  if (puts.empty() || totBytes <= 0 || puts.size() != sizes.size() ||
      std::find_if(sizes.begin(), sizes.end(), [](int s) { return s <= 0; }) != sizes.end()) {
    err = EINVAL;
  } else if (state_->check_and_clear_periodic_flush() != 0) {
    err = EIO;
  } else if (DbClntPutBuffer* pb = GetPutBuffer(client, key, static_cast<size_t>(totBytes), false,
                                                waiter, pbufs, &err);
             pb == nullptr) {
    TRACE(Client, Debug, " -- Error PutRowMut -- table: %s, totalBytes=%lld err=%lld",
          state_->inode()->Name().c_str(), static_cast<ll>(totBytes), static_cast<ll>(err));
    err = ENOMEM;
  } else {
    pb->mutex()->AssertHeld();
    TRACE(Client, Debug, "PutRowMut: Tab: %s, key: %s found %p", state_->inode()->Name().c_str(),
          DumpPrintableString(key, kbuf, sizeof kbuf), static_cast<void*>(pb));
    TYRN_CHECK(!pb->isFlushed());
    while (!puts.empty()) {
      pb->AddRow(puts.front(), static_cast<size_t>(sizes.front()));
      puts.pop_front();
      sizes.pop_front();
    }
    pb->Unlock();
  }
  TRACE(Client, Debug, " -- Exit PutRowMut -- table: %s, totalBytes=%lld err=%lld",
        state_->inode()->Name().c_str(), static_cast<ll>(totBytes), static_cast<ll>(err));
  return err;
}

void TablePuts::WaitForInFlightBytes() {
  const uint64_t limit = PUT_BUFFER_MEMORY_THRESHOLD.load();
  if (!(flushedPutBytes_ > limit && pbufCount_ != 0)) return;
  SlowTimer timer;
  TRACE(Client, Debug, "START flushing table %s, bytes = %llu, limit = %llu, buffers = %lld",
        state_->inode()->Name().c_str(), static_cast<ull>(flushedPutBytes_),
        static_cast<ull>(limit), static_cast<ll>(pbufCount_));
  memFullWaiters_++;
  while (flushedPutBytes_ > limit && pbufCount_ != 0) memFullCv_.Wait(&fwl_->m);
  memFullWaiters_--;
  TRACE(Client, Debug, "DONE flushing table %s, bytes = %llu, limit = %llu, buffers = %lld",
        state_->inode()->Name().c_str(), static_cast<ull>(flushedPutBytes_),
        static_cast<ull>(limit), static_cast<ll>(pbufCount_));
  ll ms = 0;
  if (timer.Slow(&ms)) {
    TRACE(Client, Err,
          "Waiting for flushedPutBytes to go below PUT_BUFFER_MEMORY_THRESHOLD for table %s took "
          "%lld ms",
          state_->inode()->Name().c_str(), ms);
  }
}

DbClntPutBuffer* TablePuts::GetPutBuffer(FenClient* client, StringRef key, size_t rowSize,
                                         bool flushLocked, DbClntPutBufferWaiter* waiter,
                                         std::vector<DbClntPutBuffer*>* pbufs,
                                         int* err) NO_THREAD_SAFETY_ANALYSIS {
  SlowTimer timer;
  const uint32_t uid = client->GetThreadLocalUserId();
  char kbuf[kTracedKeyLen];
  TRACE(Client, Debug, " -- Enter GetPutBuffer -- table: %s, key %s",
        state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf));
  *err = 0;
  if (!flushLocked) fwl_->m.Lock();
  DbClntPutBuffer* pb = nullptr;
  for (;;) {
    bool mustWait = false;
    pb = SearchPutBuffer(client, key, rowSize, uid, &mustWait);
    if (pb != nullptr) break;
    CheckMemoryLimits(client, &mustWait);
    WaitForInFlightBytes();
    fwl_->m.Unlock();
    if (mustWait) {
      SlowTimer waitTimer;
      TRACE(Client, Debug, "Table %s, Waiting for background threads. Too many pending requests.",
            state_->inode()->Name().c_str());
      g_WriteQueue.Wait();
      TRACE(Client, Debug, "Table %s, Done waiting for background threads.",
            state_->inode()->Name().c_str());
      ll ms = 0;
      if (waitTimer.Slow(&ms)) {
        TRACE(Client, Err, "Waiting for background threads for table %s took %lld ms",
              state_->traceName().c_str(), ms);
      }
    }
    DbClntPutBuffer* created = CreatePutBuffer(client, key, err);
    if (created == nullptr) {
      TRACE(Client, Err, "Failed to create put buffer -- table: %s, key %s",
            state_->traceName().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf));
      if (flushLocked) fwl_->m.Lock();
      return nullptr;
    }
    fwl_->m.Lock();
    bool lost = false;
    pb = RegisterPutBuffer(client, created, key, rowSize, &lost);
    if (!lost) break;
    // Another thread registered a buffer for this range and user meanwhile.
    // The new one is reset with no put-buffer lock held (it may leave a
    // stream controller and drops its table reference), and the search
    // starts again: the other buffer may have filled in the meantime.
    if (GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug)) {
      TRACE(Client, Debug, "Removing old putbuf for table %s: row %s",
            state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf));
    }
    pb->Unlock();
    fwl_->m.Unlock();
    DiscardPutBuffer(created);
    fwl_->m.Lock();
  }
  InsertPbufInSizeBucket(pb, rowSize);
  unflushedPutBytes_ += rowSize;
  if (pbufs != nullptr) InsertPbufIntoVec(pbufs, pb, waiter);
  if (!flushLocked) fwl_->m.Unlock();
  ll ms = 0;
  if (timer.Slow(&ms)) {
    TRACE(Client, Err, "GetPutBuffer for table %s took %lld ms", state_->inode()->Name().c_str(),
          ms);
  }
  TRACE(Client, Debug, " -- Exit GetPutBuffer -- table: %s, key %s",
        state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf));
  return pb;
}

// Returns the buffer locked, which the analysis cannot follow.
DbClntPutBuffer* TablePuts::RegisterPutBuffer(FenClient* client, DbClntPutBuffer* pb, StringRef key,
                                              size_t rowSize,
                                              bool* lost) NO_THREAD_SAFETY_ANALYSIS {
  const uint32_t uid = pb->creds_.uid();
  *lost = false;
  for (;;) {
    bool ignored = false;
    if (DbClntPutBuffer* old = SearchPutBuffer(client, key, rowSize, uid, &ignored)) {
      *lost = true;
      return old;
    }
    if (GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug)) {
      char s[kTracedKeyLen];
      char e[kTracedKeyLen];
      TRACE(Client, Debug, "Inserting to putbufMap for table %s: startKey %s, endKey %s",
            state_->inode()->Name().c_str(), DumpPrintableString(pb->startKey_, s, sizeof s),
            DumpPrintableString(pb->endKey_, e, sizeof e));
    }
    pb->valid_ = true;
    if (putbufMap_.Insert(pb->startKey_, pb->endKey_, pb, uid) == 0) break;
    // Ranges left by a split or merge overlap the new one: flush them (the
    // lock may be released meanwhile), then look again.
    pb->valid_ = false;
    putbufMap_.FlushRangeBuffers(client, pb->startKey_, pb->endKey_);
  }
  // Nobody can reach the buffer before the map holds it, and nobody finds
  // it in the map before the flush-wait lock is released.
  pb->Lock();
  DbClntPutBuffer::AddToGlobalList(client, pb);
  return pb;
}

// Returns the buffer locked, which the analysis cannot follow.
DbClntPutBuffer* TablePuts::SearchPutBuffer(FenClient* client, StringRef key, size_t rowSize,
                                            uint32_t uid,
                                            bool* mustWait) NO_THREAD_SAFETY_ANALYSIS {
  SlowTimer timer;
  char kbuf[kTracedKeyLen];
  TRACE(Client, Debug, " -- Enter SearchPutBuffer -- table: %s key: %s",
        state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf));
  DbClntPutBuffer* pb = putbufMap_.Lookup(key, uid);
  if (pb == nullptr) {
    TRACE(Client, Debug, "SearchPutBuffer: Table: %s, key: %s not found",
          state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf));
  } else {
    TRACE(Client, Debug, "SearchPutBuffer: Table: %s, key: %s found",
          state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf));
    TRACE(Client, Debug, "SearchPutBuffer: pbuf %p user: %d, Thread User: %d",
          static_cast<void*>(pb), static_cast<int>(pb->creds_.uid()), static_cast<int>(uid));
    pb->Lock();
    if (pb->isFlushed()) {
      pb->Unlock();
      pb = nullptr;
    } else if (pb->shouldFlush(rowSize)) {
      TRACE(Client, Debug, "SearchPutBuffer: Table: %s, key: %s flushed",
            state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf));
      FlushPutBuffer(client, pb, mustWait, false, true);
      pb->Unlock();
      pb = nullptr;
    } else {
      *mustWait = false;
    }
  }
  TRACE(Client, Debug, " -- Exit SearchPutBuffer -- table: %s, key: %s, pbuf = %p, wait=%lld",
        state_->inode()->Name().c_str(), DumpPrintableString(key, kbuf, sizeof kbuf),
        static_cast<void*>(pb), static_cast<ll>(*mustWait));
  ll ms = 0;
  if (timer.Slow(&ms)) {
    TRACE(Client, Err, "SearchPutBuffer for table %s took %lld ms", state_->inode()->Name().c_str(),
          ms);
  }
  return pb;
}

DbClntPutBuffer* TablePuts::CreatePutBuffer(FenClient* client, StringRef key, int* err) {
  SlowTimer timer;
  Inode* inode = state_->inode();
  TRACE(Client, Debug, " -- Enter CreatePutBuffer with key -- table: %s", inode->Name().c_str());
  DbClntPutBuffer* pb = DbClntPutBuffer::AllocatePutBuffer();
  pb->inode_ = inode;
  pb->table_ = state_;
  pb->tableRef_ = inode->NewRef();
  pb->client_ = client;
  pb->isVardel_ = inode->vardel(client);
  const size_t feedSize = pb->isVardel_ ? GetVardelTopicFeedSize(key) : 0;
  pb->pbRef_ = 1;
  {
    TableClientExt* ext = TableClientExtOf(client);
    TYRN_CHECK(ext);
    MutexLock l(&DbClntPutBuffer::availMtx_);
    pb->owner_ = ext;
    ext->liveBuffers_++;
  }
  pb->creds_.Clear();
  if (int rc = client->AddCredentials(&pb->creds_, nullptr, nullptr); rc != 0) {
    TRACE(Client, Err, " CreatePutBuffer: table: %s, failed to add credentials, rc %lld",
          state_->traceName().c_str(), static_cast<ll>(rc));
    *err = rc;
    DiscardPutBuffer(pb);
    return nullptr;
  }
  if (int rc = state_->GetTabletEntry(client, key, &pb->tablet_, false); rc != 0) {
    FidNums f(pb->tablet_.fid_);
    TRACE(Client, Err,
          " CreatePutBuffer: table: %s, %llu.%llu.%llu failed to get tablet entry rc %lld",
          state_->traceName().c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(rc));
    *err = rc;
    DiscardPutBuffer(pb);
    return nullptr;
  }
  *err = 0;
  const bool traced = GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug);
  char t[kTracedKeyLen];
  char b[kTracedKeyLen];
  if (feedSize > 0) {
    GetVardelStartAndEndKeyForPutBuffer(pb->tablet_.startKey_, pb->tablet_.endKey_, key,
                                        &pb->startKey_, &pb->endKey_);
    if (traced) {
      TRACE(Client, Debug, "Vardel message row tablet start key %s pbuf start key %s",
            DumpPrintableString(pb->tablet_.startKey_, t, sizeof t),
            DumpPrintableString(pb->startKey_, b, sizeof b));
      TRACE(Client, Debug, "Vardel message row tablet end key %s pbuf end key %s",
            DumpPrintableString(pb->tablet_.endKey_, t, sizeof t),
            DumpPrintableString(pb->endKey_, b, sizeof b));
    }
    pb->controller_ =
        AttachToController(inode->primaryFid(), StringRef(key.data(), feedSize + 1), pb);
  } else {
    pb->startKey_.CopyMem(pb->tablet_.startKey_, nullptr);
    pb->endKey_.CopyMem(pb->tablet_.endKey_, nullptr);
    if (traced) {
      TRACE(Client, Debug, "Regular table, pbuf tablet start key %s, end key %s",
            DumpPrintableString(pb->startKey_, t, sizeof t),
            DumpPrintableString(pb->endKey_, b, sizeof b));
    }
  }
  pb->ctime_ = static_cast<long>(Clock::Get()->NowSeconds());
  ll ms = 0;
  if (timer.Slow(&ms)) {
    TRACE(Client, Debug, "CreatePutBuffer for table %s took %lld ms", state_->traceName().c_str(),
          ms);
  }
  TRACE(Client, Debug, " -- Exit CreatePutBuffer with key -- table: %s buf %p",
        inode->Name().c_str(), static_cast<void*>(pb));
  return pb;
}

void TablePuts::CheckMemoryLimits(FenClient* client, bool* mustWait) {
  SlowTimer timer;
  TRACE(Client, Debug, " -- Enter CheckMemoryLimit -- table: %s", state_->inode()->Name().c_str());
  if (unflushedPutBytes_ > PUT_BUFFER_MEMORY_THRESHOLD.load()) {
    std::vector<DbClntPutBuffer*> refused;
    while (DbClntPutBuffer* b = GetLargestPutBuffer()) {
      b->mutex()->AssertHeld();
      TRACE(Client, Debug, "CheckMemoryLimits for table %s, Flushing PutBuffer %p size = %lld",
            state_->inode()->Name().c_str(), static_cast<void*>(b),
            static_cast<ll>(b->bytesUsed()));
      FlushPutBuffer(client, b, mustWait, false, false);
      const bool marked = b->isFlushed();
      b->Unlock();
      if (marked) break;
      refused.push_back(b);
    }
    for (DbClntPutBuffer* b : refused) {
      MutexLock l(b->mutex());
      InsertPbufInSizeBucket(b, 0);
    }
  }
  ll ms = 0;
  if (timer.Slow(&ms)) {
    TRACE(Client, Err, "CheckMemoryLimits for table %s took %lld ms",
          state_->inode()->Name().c_str(), ms);
  }
  TRACE(Client, Debug, " -- Exit CheckMemoryLimit -- table: %s", state_->inode()->Name().c_str());
}

void DiscardPutBuffer(DbClntPutBuffer* pb) {
  pb->Reset();
  pb->Free(nullptr);
}

}  // namespace tyrn::fs
