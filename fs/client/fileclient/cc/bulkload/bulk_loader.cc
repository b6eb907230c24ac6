#include "fs/client/fileclient/cc/bulkload/bulk_loader.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "fs/client/fileclient/cc/bulkload/bulk_spill.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/bulk_load_row.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace.h"
#include "fs/common/trace/trace_buffer.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/rpc/rpc_binding.h"

TYRN_TRACE_FILE(::tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_BULKLOADER_CC);

namespace tyrn::fs {

std::atomic<int> perfStatsEnabled{0};

namespace {

using ull = unsigned long long;
constexpr int kKeyDump = 64;
constexpr uint64_t kPrintIntervalMillis = 1000;

unsigned ThreadHandle() { return static_cast<unsigned>(pthread_self()); }

}  // namespace

// ---- SpillList ----

void SpillList::AddTail(BulkLoadSpill* spill) {
  spill->next_ = nullptr;
  if (tail_ == nullptr) {
    head_ = tail_ = spill;
  } else {
    tail_->next_ = spill;
    tail_ = spill;
  }
  ++count_;
}

void SpillList::AddFront(BulkLoadSpill* spill) {
  spill->next_ = head_;
  head_ = spill;
  if (tail_ == nullptr) tail_ = spill;
  ++count_;
}

BulkLoadSpill* SpillList::RemoveHead() {
  BulkLoadSpill* s = head_;
  if (s == nullptr) return nullptr;
  head_ = s->next_;
  if (head_ == nullptr) tail_ = nullptr;
  s->next_ = nullptr;
  --count_;
  return s;
}

void SpillList::PrependAll(SpillList* front) {
  if (front->empty()) return;
  front->tail_->next_ = head_;
  if (tail_ == nullptr) tail_ = front->tail_;
  head_ = front->head_;
  count_ += front->count_;
  front->head_ = front->tail_ = nullptr;
  front->count_ = 0;
}

void FreeSpillList(SpillList* list) {
  while (BulkLoadSpill* s = list->RemoveHead()) {
    s->ReleaseMem();
    delete s;
  }
}

// ---- BulkLoader ----

BulkLoader::BulkLoader() = default;

BulkLoader::~BulkLoader() {
  bool running = !workerTid_.empty();
  if (running) {
    UpdateSavedError(ECANCELED);
    EndWorkers();
  }
  ReleaseMem();
}

void BulkLoader::ComputeLimits() {
  const uint32_t q = static_cast<uint32_t>(BLQueueSize.load());
  uint32_t pending = isIncrBulkLoad_ ? q >> 26 : q >> 22;
  uint32_t workers = isIncrBulkLoad_ ? q >> 27 : q >> 26;
  flushSize_ = isIncrBulkLoad_ ? kIncrFlushSize : kFullFlushSize;
  numSpillsToLoad_ = isIncrBulkLoad_ ? 1 : kFullSpillsPerRequest;
  if (testLimits_) {
    if (testLimits_->flushSize != 0) flushSize_ = testLimits_->flushSize;
    if (testLimits_->maxFlushPending != 0) pending = testLimits_->maxFlushPending;
    if (testLimits_->workers != 0) workers = testLimits_->workers;
  }
  MaxFlushPendingListSize_ = std::max(pending, 1u);
  numWorkerThreads_ = std::clamp(workers, 1u, kMaxWorkers);
}

uint32_t BulkLoader::Init(FenClient* client, Inode* table, const StringRef& uuid) {
  {
    MutexLock l(&lock_);
    if (isInited_) return EINVAL;
    RpcBinding::timeoutSeconds_.store(kRpcTimeoutSeconds);
    isInited_ = true;
    gotFirstSpill_ = false;
  }
  uuidCopy_.assign(uuid.data() == nullptr ? "" : uuid.data(), uuid.size());
  uuid_ = StringRef(uuidCopy_.data(), uuidCopy_.size());
  perfStatsEnabled.store(BLflags.load() & 1);
  TRACE(BulkLoadClient, Debug, "Initializing the bulkloader client");

  const FidMsg& tfid = table->primaryFid();
  GetTableSchemaResponse resp;
  if (client->GetTableAttr(&tfid, false, &resp) != 0) {
    TRACE(BulkLoadClient, Err, "Get Table Attr failed for Bulk Load setup.%llu.%llu.%llu",
          static_cast<ull>(tfid.cid()), static_cast<ull>(tfid.cinum()),
          static_cast<ull>(tfid.uniq()));
    return EINVAL;
  }
  isIncrBulkLoad_ = !resp.attr().bulkload();
  TRACE(BulkLoadClient, Debug, "Incremental BulkLoad is %s",
        isIncrBulkLoad_ ? "enabled" : "disabled");
  ComputeLimits();
  TRACE(BulkLoadClient, Debug,
        "Bulkload parameter value to be used: SpillSz=%d PendListSz=%d numSpillperRPC=%d "
        "numThrd=%d\n",
        static_cast<int>(flushSize_), static_cast<int>(MaxFlushPendingListSize_),
        static_cast<int>(numSpillsToLoad_), static_cast<int>(numWorkerThreads_));

  client_ = client;
  table_ = table;
  tableRef_ = client->itab().CreateOrUpdate(tfid, nullptr, nullptr, true, false, false);
  if (!tableRef_) return ENFILE;
  TableState* state = TableStateOf(table);
  tableName_ = state->traceName();
  if (int err = client->AddCredentials(&creds_, nullptr, nullptr)) {
    return static_cast<uint32_t>(std::abs(err));
  }
  user_ = SaveThreadUser();
  state->GetSchemaFamilyIds(&schemaFamilyIds_);
  if (schemaFamilyIds_.empty() && state->UpdateSchema(client) == 0) {
    state->GetSchemaFamilyIds(&schemaFamilyIds_);
  }
  {
    MutexLock l(&lock_);
    isEndCalled_ = false;
  }
  ResetPerfStats();
  return StartWorkers();
}

uint32_t BulkLoader::StartWorkers() {
  for (uint32_t i = 0; i < numWorkerThreads_; ++i) {
    try {
      workerTid_.emplace_back([this] { WorkerThread(); });
      pthread_setname_np(workerTid_.back().native_handle(), kWorkerName);
    } catch (const std::system_error& e) {
      const int err = e.code().value() != 0 ? e.code().value() : EAGAIN;
      TRACE(BulkLoadClient, Err, "Failed to create bulkloader importsegment thread with error %d",
            err);
      EndWorkers();
      return static_cast<uint32_t>(err);
    }
  }
  return 0;
}

void BulkLoader::EndWorkers() {
  {
    MutexLock l(&lock_);
    isEndCalled_ = true;
    flushPendingListEmptyCV_.SignalAll();
  }
  for (std::thread& t : workerTid_) t.join();
  workerTid_.clear();
}

void BulkLoader::UpdateSavedError(uint32_t err) {
  if (err == 0) return;
  MutexLock l(&lock_);
  if (svderr_.load(std::memory_order_relaxed) != 0) return;
  svderr_.store(err, std::memory_order_release);
  flushPendingListEmptyCV_.SignalAll();
  flushPendingListFullCV_.SignalAll();
}

bool BulkLoader::RowIsValid(const BulkLoadRow* row) const {
  if (row->nFam < 0 || row->nFam > BulkLoadRow::kMaxFamilies) return false;
  for (int i = 0; i < row->nFam; ++i) {
    const BulkLoadRow::FamilyInfo& f = row->famInfos[i];
    if (f.len < 0 || static_cast<size_t>(f.len) > f.data.size()) return false;
    if (std::find(schemaFamilyIds_.begin(), schemaFamilyIds_.end(), f.id) ==
        schemaFamilyIds_.end()) {
      return false;
    }
    for (int j = 0; j < i; ++j) {
      if (row->famInfos[j].id == f.id) return false;
    }
  }
  return true;
}

uint32_t BulkLoader::AppendRow(const BulkLoadRow* row) {
  if (GetSavedError() != 0) return 0;
  BulkLoadSpill* detached = nullptr;
  uint32_t refusal = 0;
  {
    MutexLock l(&lock_);
    if (!isInited_ || released_) return EINVAL;
    const StringRef key = row->key;
    if (hasPrevRowKey_ &&
        CompareKeys(key, StringRef(prevRowKey_.data(), prevRowKey_.size())) <= 0) {
      TRACE(BulkLoadClient, Err, "received out-of-order rows for table %s", tableName_.c_str());
      refusal = EINVAL;
    } else if (!RowIsValid(row)) {
      TRACE(BulkLoadClient, Err, "received a row with a bad family list for table %s",
            tableName_.c_str());
      refusal = EINVAL;
    }
    if (refusal == 0) {
      prevRowKey_.assign(key.data() == nullptr ? "" : key.data(), key.size());
      hasPrevRowKey_ = true;
      if (currentSpill_ != nullptr &&
          (currentSpill_->Size() > flushSize_ || !currentSpill_->IsKeyInSpill(key))) {
        detached = currentSpill_;
        currentSpill_ = nullptr;
      }
      if (currentSpill_ == nullptr) {
        TabletEntry entry;
        int err = TableStateOf(table_)->GetTabletEntry(client_, key, &entry, isIncrBulkLoad_);
        if (err != 0) {
          refusal = static_cast<uint32_t>(std::abs(err));
        } else if (isIncrBulkLoad_ && entry.partitionStartKeys_ == nullptr) {
          TRACE(BulkLoadClient, Err,
                "Invalid setup of destination table %s for incremental bulk load.",
                tableName_.c_str());
          refusal = EINVAL;
        } else {
          currentSpill_ = new BulkLoadSpill(this, table_, client_, entry, key);
          if (!gotFirstSpill_) {
            currentSpill_->isFirstSpill_ = true;
            gotFirstSpill_ = true;
          }
        }
      }
      if (refusal == 0 && currentSpill_ != nullptr) currentSpill_->AppendRow(row);
    }
  }
  if (refusal != 0) {
    UpdateSavedError(refusal);
    if (detached != nullptr) {
      detached->ReleaseMem();
      delete detached;
    }
    return refusal;
  }
  if (detached != nullptr) HandOn(detached);
  return 0;
}

// A spill whose rows were all empty has no first or last key: nothing to
// write or import. When it was the load's first, the mark passes to the
// spill after it, so that one segment still carries the load's first rows.
void BulkLoader::HandOn(BulkLoadSpill* spill) {
  if (spill->spill() == nullptr || spill->spill()->NumKeys() == 0) {
    if (spill->isFirstSpill_) {
      MutexLock l(&lock_);
      if (currentSpill_ != nullptr) {
        currentSpill_->isFirstSpill_ = true;
      } else {
        gotFirstSpill_ = false;
      }
    }
    spill->ReleaseMem();
    delete spill;
    return;
  }
  AppendToFlushPendingList(spill);
}

void BulkLoader::AppendToFlushPendingList(BulkLoadSpill* spill) {
  MutexLock l(&lock_);
  while (flushPendingList_.count() >= MaxFlushPendingListSize_ && GetSavedError() == 0) {
    TRACE(BulkLoadClient, Debug, "WorkerThread %u waiting because flushpending list is full",
          ThreadHandle());
    flushPendingListFullCV_.Wait(&lock_);
  }
  if (uint32_t err = GetSavedError()) {
    const FidMsg& f = spill->GetSpillFid();
    TRACE(BulkLoadClient, Err,
          "Freeing the bulkload spill %llu.%llu.%llu as the error is already set to %u.",
          static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()), err);
    spill->ReleaseMem();
    delete spill;
    return;
  }
  flushPendingList_.AddTail(spill);
  flushPendingListEmptyCV_.Signal();
}

bool BulkLoader::WriteSpills() {
  for (uint32_t i = 0; i < numSpillsToLoad_; ++i) {
    BulkLoadSpill* spill = flushPendingList_.RemoveHead();
    flushPendingListFullCV_.Signal();
    if (spill == nullptr) break;
    const uint32_t numLoad = loadPendingList_.count();
    const uint32_t numFlush = flushPendingList_.count();
    lock_.Unlock();
    const FidMsg& f = spill->GetSpillFid();
    TRACE(BulkLoadClient, Debug,
          "Thread %u, writing spill to spill file %llu.%llu.%llu numload=%lld flush=%lld",
          ThreadHandle(), static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()),
          static_cast<ull>(f.uniq()), static_cast<long long>(numLoad),
          static_cast<long long>(numFlush));
    uint32_t err = spill->WriteToFile();
    if (err != 0) {
      const FidMsg& sf = spill->GetSpillFid();
      TRACE(BulkLoadClient, Err,
            "Failed to write spillfile for table %s, with error %s(%lld) for spillfid "
            "%llu.%llu.%llu",
            tableName_.c_str(), STRERROR(static_cast<int>(err)), static_cast<long long>(err),
            static_cast<ull>(sf.cid()), static_cast<ull>(sf.cinum()), static_cast<ull>(sf.uniq()));
      spill->ReleaseMem();
      delete spill;
      UpdateSavedError(err);
      lock_.Lock();
      return false;
    }
    lock_.Lock();
    loadPendingList_.AddTail(spill);
  }
  return true;
}

void BulkLoader::WorkerThread() {
  std::optional<ScopedActingUser> acting;
  if (user_) acting.emplace(*user_);
  lock_.Lock();
  for (;;) {
    if (uint32_t err = GetSavedError()) {
      TRACE(BulkLoadClient, Err, "WorkerThread %u, exiting as error is set %u", ThreadHandle(),
            err);
      break;
    }
    if (isEndCalled_) {
      if (flushPendingList_.empty() && loadPendingList_.empty()) {
        TRACE(BulkLoadClient, Debug,
              "WorkerThread %u, exiting as there is no work and end is called", ThreadHandle());
        break;
      }
    } else {
      while (flushPendingList_.empty() && loadPendingList_.count() < numSpillsToLoad_ &&
             (numActiveRpcs_ > 0 || loadPendingList_.empty())) {
        TRACE(BulkLoadClient, Debug, "WorkerThread %u, waiting..., numActiveRpcs %u",
              ThreadHandle(), numActiveRpcs_);
        flushPendingListEmptyCV_.Wait(&lock_);
        if (isEndCalled_ || GetSavedError() != 0) break;
      }
      if (GetSavedError() != 0) continue;
    }
    if (!WriteSpills()) break;
    if (loadPendingList_.count() < numSpillsToLoad_ && !isEndCalled_ && numActiveRpcs_ > 0) {
      continue;
    }
    SpillList mine;
    while (mine.count() < numSpillsToLoad_ && !loadPendingList_.empty()) {
      mine.AddTail(loadPendingList_.RemoveHead());
    }
    if (mine.empty()) continue;
    ++numActiveRpcs_;
    lock_.Unlock();
    TRACE(BulkLoadClient, Debug, "Thread %u, loading the import segment list, segment count %u",
          ThreadHandle(), mine.count());
    ImportSpillsFromList(&mine);
    lock_.Lock();
    PrintPerfStats();
    --numActiveRpcs_;
    // A worker waiting for this import to end may now send what waits.
    flushPendingListEmptyCV_.SignalAll();
  }
  lock_.Unlock();
}

uint32_t BulkLoader::FinishBulkLoad() {
  TRACE(BulkLoadClient, Debug, "Finish bulkload is called ...");
  BulkLoadSpill* current = nullptr;
  {
    MutexLock l(&lock_);
    current = currentSpill_;
    currentSpill_ = nullptr;
  }
  if (current != nullptr) {
    char first[kKeyDump];
    char last[kKeyDump];
    const FidMsg& t = current->GetTabletFid();
    const FidMsg& f = current->GetSpillFid();
    const Spill* s = current->spill();
    TRACE(BulkLoadClient, Debug,
          "\"Finish bulkload flushing current spill\"tablet startkey=[%s], endkey=[%s]tablet "
          "%llu.%llu.%llu spillfid %llu.%llu.%llu",
          DumpPrintableString(s->FirstKey(), first, sizeof first),
          DumpPrintableString(s->LastKey(), last, sizeof last), static_cast<ull>(t.cid()),
          static_cast<ull>(t.cinum()), static_cast<ull>(t.uniq()), static_cast<ull>(f.cid()),
          static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()));
    HandOn(current);
  }
  EndWorkers();
  const uint32_t err = GetSavedError();
  if (err == EOPNOTSUPP) {
    TRACE(BulkLoadClient, Err,
          "Bulkload operation for table %s failed with error %u. This is most likely because "
          "table is not put in the bulkload mode or does not support bulkload mode. Retry the "
          "operation after putting the table in bulkload mode",
          tableName_.c_str(), err);
  }
  ReleaseMem();
  if (err != 0) {
    TRACE(BulkLoadClient, Err, "finish bulk load for table_ %s failed with error %u",
          tableName_.c_str(), err);
  } else {
    TRACE(BulkLoadClient, Debug, "Successfully completed the bulk load for table %s",
          tableName_.c_str());
  }
  if (GT != nullptr) {
    if (GTraceSingleThread* b = GT->GetMyGT()) b->Dump(true);
  }
  return err;
}

void BulkLoader::ReleaseMem() {
  BulkLoadSpill* current = nullptr;
  SpillList flush;
  SpillList load;
  {
    MutexLock l(&lock_);
    if (released_) return;
    released_ = true;
    current = currentSpill_;
    currentSpill_ = nullptr;
    flush.PrependAll(&flushPendingList_);
    load.PrependAll(&loadPendingList_);
    prevRowKey_.clear();
    prevRowKey_.shrink_to_fit();
  }
  FreeSpillList(&flush);
  FreeSpillList(&load);
  if (current != nullptr) {
    current->ReleaseMem();
    delete current;
  }
  uuid_ = StringRef();
  uuidCopy_.clear();
  uuidCopy_.shrink_to_fit();
  // No InodeRef is dropped under a table lock: none is held here.
  tableRef_.reset();
}

void BulkLoader::ResetPerfStats() {
  stats_.numCreates_.store(0, std::memory_order_relaxed);
  stats_.numImportRpcs_.store(0, std::memory_order_relaxed);
  stats_.numImportSpills_.store(0, std::memory_order_relaxed);
  stats_.totalCreateTimeMillis_.store(0, std::memory_order_relaxed);
  stats_.totalImportRpcTimeMillis_.store(0, std::memory_order_relaxed);
  stats_.totalImportDataSize_.store(0, std::memory_order_relaxed);
  stats_.numRetries_.store(0, std::memory_order_relaxed);
  stats_.lastPrintTimeMillis_.store(static_cast<uint64_t>(Clock::Get()->WallMicros() / 1000),
                                    std::memory_order_relaxed);
}

void BulkLoader::PrintPerfStats() {
  if (!perfStatsEnabled.load()) return;
  const uint64_t now = static_cast<uint64_t>(Clock::Get()->WallMicros() / 1000);
  if (now <= stats_.lastPrintTimeMillis_.load(std::memory_order_relaxed) + kPrintIntervalMillis) {
    return;
  }
  auto get = [](const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  const uint64_t creates = get(stats_.numCreates_);
  const uint64_t rpcs = get(stats_.numImportRpcs_);
  TRACE(BulkLoadClient, Info,
        "numreates %llu, avgctime %llu(ms), numimportrpc %llu, avgimporttime %llu(ms), numspills "
        "%llu, numretriess %llu, totaldatasize %llu",
        static_cast<ull>(creates),
        static_cast<ull>(creates ? get(stats_.totalCreateTimeMillis_) / creates : 0),
        static_cast<ull>(rpcs),
        static_cast<ull>(rpcs ? get(stats_.totalImportRpcTimeMillis_) / rpcs : 0),
        static_cast<ull>(get(stats_.numImportSpills_)), static_cast<ull>(get(stats_.numRetries_)),
        static_cast<ull>(get(stats_.totalImportDataSize_)));
  ResetPerfStats();
}

}  // namespace tyrn::fs
