// Importing written spills: one request per tablet (full mode: up to 16
// consecutive spills of a tablet as segments; incremental: one spill as a
// sorted bucket), then per spill the answer's action: forget it, retry it
// after a tablet refresh, split it at the server's key, write it again into
// the new tablet's container, or end the load.
#include <cerrno>
#include <memory>

#include "fs/client/fileclient/cc/bulkload/bulk_loader.h"
#include "fs/client/fileclient/cc/bulkload/bulk_spill.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/server/db/spill_data_iterator.h"

TYRN_TRACE_FILE(::tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_BULKLOADER_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;
using ll = long long;
constexpr int kKeyDump = 64;
constexpr int64_t kSlowImportMillis = 60000;
constexpr size_t kScratchBytes = 4096;

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

// The keys and fids of a spill in the form every trace here shows them.
struct SpillNames {
  explicit SpillNames(const BulkLoadSpill* s) : tablet(s->GetTabletFid()), file(s->GetSpillFid()) {
    DumpPrintableString(s->spill()->FirstKey(), first, sizeof first);
    DumpPrintableString(s->spill()->LastKey(), last, sizeof last);
  }
  char first[kKeyDump];
  char last[kKeyDump];
  const FidNums tablet;
  const FidNums file;
};

void FreeSpill(BulkLoadSpill* s) {
  s->ReleaseMem();
  delete s;
}

}  // namespace

void BulkLoader::InitImportReq(BulkLoadSpill* spill, ImportSegmentRequest* segReq,
                               ImportSegmentResponse* segResp, ImportBucketRequest* bucketReq,
                               ImportBucketResponse* bucketResp) {
  const uint64_t version = TableStateOf(table_)->schemaVersion();
  if (isIncrBulkLoad_) {
    bucketReq->Clear();
    bucketResp->Clear();
    *bucketReq->mutable_tablet() = spill->GetTabletFid();
    *bucketReq->mutable_creds() = creds_;
    *bucketReq->mutable_bucketfid() = spill->GetSpillFid();
    bucketReq->set_schemaversion(version);
  } else {
    segReq->Clear();
    segResp->Clear();
    *segReq->mutable_tablet() = spill->GetTabletFid();
    *segReq->mutable_creds() = creds_;
    segReq->set_schemaversion(version);
  }
}

void BulkLoader::AddImportInfo(BulkLoadSpill* spill, ImportSegmentRequest* segReq,
                               ImportBucketRequest* bucketReq) {
  if (isIncrBulkLoad_) {
    spill->AddBucketImportInfo(bucketReq);
  } else {
    spill->AddSpillImportInfo(segReq->add_segments());
  }
}

int BulkLoader::SendImportRequest(const FidMsg& tablet, const ImportSegmentRequest& segReq,
                                  ImportSegmentResponse* segResp,
                                  const ImportBucketRequest& bucketReq,
                                  ImportBucketResponse* bucketResp) {
  if (isIncrBulkLoad_) return client_->SendBucketImportRequest(tablet, bucketReq, bucketResp);
  return client_->SendSegmentImportRequest(tablet, segReq, segResp);
}

bool BulkLoader::RespHasSplitKey(const ImportSegmentResponse& segResp,
                                 const ImportBucketResponse& bucketResp, int index) const {
  if (isIncrBulkLoad_) return bucketResp.has_splitkey();
  return index < segResp.segments_size() && segResp.segments(index).has_splitkey();
}

void BulkLoader::GetRespSplitKey(const ImportSegmentResponse& segResp,
                                 const ImportBucketResponse& bucketResp, int index,
                                 StringRef* out) const {
  const std::string& k =
      isIncrBulkLoad_ ? bucketResp.splitkey() : segResp.segments(index).splitkey();
  *out = StringRef(k.data(), k.size());
}

uint32_t BulkLoader::BuildRequest(SpillList* spillList, SpillList* loadList,
                                  ImportSegmentRequest* segReq, ImportBucketRequest* bucketReq,
                                  uint64_t* dataSize) {
  ImportSegmentResponse unusedSeg;
  ImportBucketResponse unusedBucket;
  segReq->Clear();
  bucketReq->Clear();
  *dataSize = 0;
  while (BulkLoadSpill* spill = spillList->RemoveHead()) {
    if (loadList->empty()) {
      InitImportReq(spill, segReq, &unusedSeg, bucketReq, &unusedBucket);
    } else if (!SameFid(spill->GetTabletFid(), loadList->head()->GetTabletFid())) {
      spillList->AddFront(spill);
      break;
    }
    SpillNames n(spill);
    TRACE(BulkLoadClient, Debug,
          "\"Sending import req for spill \"tablet startkey=[%s], endkey=[%s]tablet "
          "%llu.%llu.%llu spillfid %llu.%llu.%llu",
          n.first, n.last, n.tablet.cid, n.tablet.cinum, n.tablet.uniq, n.file.cid, n.file.cinum,
          n.file.uniq);
    loadList->AddTail(spill);
    AddImportInfo(spill, segReq, bucketReq);
    if (uint32_t err = spill->FlushFile()) {
      TRACE(BulkLoadClient, Err,
            "Failed to flush spill file for table %s, with error %s(%lld), spillfid, "
            "%llu.%llu.%llu",
            tableName_.c_str(), STRERROR(static_cast<int>(err)), static_cast<ll>(err), n.file.cid,
            n.file.cinum, n.file.uniq);
      return err;
    }
    *dataSize += spill->Size();
    // Halves of split spills come back ahead of the rest: a request still
    // takes no more than a worker's share.
    if (loadList->count() >= numSpillsToLoad_) break;
  }
  return 0;
}

// Full mode: a transport error other than 116 ends the call, and so does an
// overall status other than 0 and 116; with 116 every segment is answered
// 116, with 0 each by its own element. An answer count other than the
// segments' would leave spills unanswered or answer missing ones: a
// protocol error. Incremental mode: one answer, the transport status or
// the reply's.
uint32_t BulkLoader::Answers(int err, const FidMsg& tablet, BulkLoadSpill* first, size_t sent,
                             const ImportSegmentResponse& segResp,
                             const ImportBucketResponse& bucketResp,
                             std::vector<int32_t>* answers) {
  err = std::abs(err);
  if (!isIncrBulkLoad_) {
    int32_t overall = err == ESTALE ? ESTALE : (err == 0 ? segResp.status() : err);
    if ((err != 0 && err != ESTALE) || (overall != 0 && overall != ESTALE)) {
      const int e = err != 0 ? err : overall;
      TRACE(BulkLoadClient, Err,
            "import segment req for table %s, failed error %s(%lld) to tablet %llu.%llu.%llu",
            tableName_.c_str(), STRERROR(e), static_cast<ll>(e), static_cast<ull>(tablet.cid()),
            static_cast<ull>(tablet.cinum()), static_cast<ull>(tablet.uniq()));
      return static_cast<uint32_t>(e);
    }
    if (overall == ESTALE) {
      answers->assign(sent, ESTALE);
      return 0;
    }
    if (static_cast<size_t>(segResp.segments_size()) != sent) {
      TRACE(BulkLoadClient, Err,
            "import segment req for table %s to tablet %llu.%llu.%llu answered %d segments of %u",
            tableName_.c_str(), static_cast<ull>(tablet.cid()), static_cast<ull>(tablet.cinum()),
            static_cast<ull>(tablet.uniq()), segResp.segments_size(), static_cast<uint32_t>(sent));
      return EPROTO;
    }
    for (const ImportSegmentStatus& s : segResp.segments()) {
      answers->push_back(ServerStatus(s.status()));
    }
    return 0;
  }
  const FidMsg& file = first->GetSpillFid();
  if (err != 0 && err != ESTALE && err != EBADFD && err != ERANGE) {
    TRACE(BulkLoadClient, Err,
          "import bucket req for table %s, failed error %s(%lld) to tablet %llu.%llu.%llu spill "
          "%llu.%llu.%llu",
          tableName_.c_str(), STRERROR(err), static_cast<ll>(err), static_cast<ull>(tablet.cid()),
          static_cast<ull>(tablet.cinum()), static_cast<ull>(tablet.uniq()),
          static_cast<ull>(file.cid()), static_cast<ull>(file.cinum()),
          static_cast<ull>(file.uniq()));
    return static_cast<uint32_t>(err);
  }
  int32_t status = err;
  if (err == 0) {
    status = bucketResp.status();
  } else if (bucketResp.status() != 0 && bucketResp.status() != err) {
    TRACE(BulkLoadClient, Err, "Mismatched error codes err=%lld resp=%lld %llu.%llu.%llu",
          static_cast<ll>(err), static_cast<ll>(bucketResp.status()), static_cast<ull>(file.cid()),
          static_cast<ull>(file.cinum()), static_cast<ull>(file.uniq()));
  }
  answers->push_back(status);
  return 0;
}

void BulkLoader::ImportSpillsFromList(SpillList* spillList) {
  ImportSegmentRequest segReq;
  ImportSegmentResponse segResp;
  ImportBucketRequest bucketReq;
  ImportBucketResponse bucketResp;
  SpillList loadList;
  SpillList retryList;
  uint32_t result = 0;
  while (result == 0 && !spillList->empty()) {
    uint64_t dataSize = 0;
    result = BuildRequest(spillList, &loadList, &segReq, &bucketReq, &dataSize);
    if (result != 0 || loadList.empty()) break;
    BulkLoadSpill* first = loadList.head();
    const FidMsg tablet = first->GetTabletFid();
    TRACE(BulkLoadClient, Debug,
          "Sending the import segment/bucket req for table %s, to tablet %llu.%llu.%llu",
          tableName_.c_str(), static_cast<ull>(tablet.cid()), static_cast<ull>(tablet.cinum()),
          static_cast<ull>(tablet.uniq()));
    segResp.Clear();
    bucketResp.Clear();
    Clock* clock = Clock::Get();
    const int64_t started = clock->NowMillis();
    int err = SendImportRequest(tablet, segReq, &segResp, bucketReq, &bucketResp);
    const int64_t took = clock->NowMillis() - started;
    stats_.numImportRpcs_.fetch_add(1, std::memory_order_relaxed);
    stats_.totalImportDataSize_.fetch_add(dataSize, std::memory_order_relaxed);
    stats_.totalImportRpcTimeMillis_.fetch_add(static_cast<uint64_t>(took),
                                               std::memory_order_relaxed);
    stats_.numImportSpills_.fetch_add(loadList.count(), std::memory_order_relaxed);
    if (took > kSlowImportMillis) {
      SpillNames n(first);
      TRACE(BulkLoadClient, Debug,
            "Import segment/bucket req took longer time to complete, tablet startkey=[%s], "
            "endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu,  took %llu (ms), numelem "
            "in req %u, err %u",
            n.first, n.last, n.tablet.cid, n.tablet.cinum, n.tablet.uniq, n.file.cid, n.file.cinum,
            n.file.uniq, static_cast<ull>(took), loadList.count(), static_cast<uint32_t>(err));
    }
    std::vector<int32_t> answers;
    result = Answers(err, tablet, first, loadList.count(), segResp, bucketResp, &answers);
    for (size_t i = 0; result == 0 && i < answers.size(); ++i) {
      BulkLoadSpill* spill = loadList.RemoveHead();
      result = Settle(spill, answers[i], static_cast<int>(i), segResp, bucketResp, &retryList);
    }
    spillList->PrependAll(&retryList);
  }
  UpdateSavedError(result);
  FreeSpillList(spillList);
  FreeSpillList(&loadList);
  FreeSpillList(&retryList);
}

// The spill is the call's: it ends imported (freed), on the retry list, or
// freed with the error.
uint32_t BulkLoader::Settle(BulkLoadSpill* spill, int32_t status, int index,
                            const ImportSegmentResponse& segResp,
                            const ImportBucketResponse& bucketResp, SpillList* retryList) {
  SpillNames n(spill);
  auto showKeys = [&](const char* fmt, int32_t st) {
    TRACE(BulkLoadClient, Debug, fmt, n.first, n.last, n.tablet.cid, n.tablet.cinum, n.tablet.uniq,
          n.file.cid, n.file.cinum, n.file.uniq, static_cast<uint32_t>(st));
  };
  if (status == 0) {
    TRACE(BulkLoadClient, Debug,
          "\"Successfully completed import segment/bucket for spill \"tablet startkey=[%s], "
          "endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu",
          n.first, n.last, n.tablet.cid, n.tablet.cinum, n.tablet.uniq, n.file.cid, n.file.cinum,
          n.file.uniq);
    FreeSpill(spill);
    return 0;
  }
  constexpr const char* kRetry =
      "\"Retrying the spill \" \"after refreshing tablet,\"tablet startkey=[%s], "
      "endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu, status %u";
  if (status == ERANGE || status == ESTALE) {
    showKeys(kRetry, status);
    uint32_t r = status == ERANGE ? spill->RefreshTablet() : spill->CheckStale();
    if (r != 0) {
      const FidMsg& t = spill->GetTabletFid();
      TRACE(BulkLoadClient, Err,
            "Refresh/Check tablet ret error%lld spill%llu.%llu.%llu, tab%llu.%llu.%llustatus%lld",
            static_cast<ll>(r), n.file.cid, n.file.cinum, n.file.uniq, static_cast<ull>(t.cid()),
            static_cast<ull>(t.cinum()), static_cast<ull>(t.uniq()), static_cast<ll>(status));
      FreeSpill(spill);
      return r;
    }
    stats_.numRetries_.fetch_add(1, std::memory_order_relaxed);
    retryList->AddTail(spill);
    return 0;
  }
  if (status == EBADFD) {
    showKeys(kRetry, status);
    if (uint32_t r = spill->RefreshTablet()) {
      const FidMsg& t = spill->GetTabletFid();
      TRACE(BulkLoadClient, Err,
            "RefreshTablet ret error%lld spill%llu.%llu.%llu, tab%llu.%llu.%llu",
            static_cast<ll>(r), n.file.cid, n.file.cinum, n.file.uniq, static_cast<ull>(t.cid()),
            static_cast<ull>(t.cinum()), static_cast<ull>(t.uniq()));
      FreeSpill(spill);
      return r;
    }
    if (!RespHasSplitKey(segResp, bucketResp, index)) {
      if (uint32_t r = spill->ReWriteToFile()) {
        FreeSpill(spill);
        return r;
      }
      stats_.numRetries_.fetch_add(1, std::memory_order_relaxed);
      retryList->AddTail(spill);
      return 0;
    }
    StringRef splitKey;
    GetRespSplitKey(segResp, bucketResp, index, &splitKey);
    char k[kKeyDump];
    TRACE(BulkLoadClient, Debug,
          "Retrying the spill after refreshing @ splitKey=[%s] tablet %llu.%llu.%llu spillfid "
          "%llu.%llu.%llu",
          DumpPrintableString(splitKey, k, sizeof k), n.tablet.cid, n.tablet.cinum, n.tablet.uniq,
          n.file.cid, n.file.cinum, n.file.uniq);
    BulkLoadSpill* parts[2] = {nullptr, nullptr};
    uint32_t r = SplitSpill(splitKey, spill, &parts[0], &parts[1]);
    FreeSpill(spill);
    if (r != 0) {
      for (BulkLoadSpill* p : parts) {
        if (p != nullptr) FreeSpill(p);
      }
      return r;
    }
    for (BulkLoadSpill* p : parts) {
      if (p != nullptr) retryList->AddTail(p);
    }
    for (BulkLoadSpill* p : parts) {
      if (p == nullptr) continue;
      if (uint32_t w = p->WriteToFile()) {
        const FidMsg& f = p->GetSpillFid();
        const FidMsg& t = p->GetTabletFid();
        TRACE(BulkLoadClient, Err,
              "Failed to write to fill for spill %llu.%llu.%llu, tablet fid %llu.%llu.%llu error "
              "%u",
              static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()),
              static_cast<ull>(t.cid()), static_cast<ull>(t.cinum()), static_cast<ull>(t.uniq()),
              w);
        return w;
      }
    }
    return 0;
  }
  TRACE(BulkLoadClient, Err,
        "\"Import segment/bucket failed,\" startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu "
        "spillfid %llu.%llu.%llu, err %u",
        n.first, n.last, n.tablet.cid, n.tablet.cinum, n.tablet.uniq, n.file.cid, n.file.cinum,
        n.file.uniq, static_cast<uint32_t>(status));
  FreeSpill(spill);
  return static_cast<uint32_t>(status);
}

uint32_t BulkLoader::NewSpillFor(const StringRef& key, BulkLoadSpill** out) {
  TabletEntry entry;
  int err = TableStateOf(table_)->GetTabletEntry(client_, key, &entry, isIncrBulkLoad_);
  if (err == 0 && isIncrBulkLoad_ && entry.partitionStartKeys_ == nullptr) err = EINVAL;
  if (err != 0) {
    TRACE(BulkLoadClient, Err, "Failed to get the tablet entry for table %s, err %u",
          tableName_.c_str(), static_cast<uint32_t>(std::abs(err)));
    return static_cast<uint32_t>(std::abs(err));
  }
  *out = new BulkLoadSpill(this, table_, client_, entry, key);
  return 0;
}

uint32_t BulkLoader::SplitSpill(const StringRef& splitKey, BulkLoadSpill* source,
                                BulkLoadSpill** first, BulkLoadSpill** second) {
  *first = nullptr;
  *second = nullptr;
  // The iterator may replace the buffer with a larger one.
  struct Scratch {
    char* buf = new char[kScratchBytes];
    size_t len = kScratchBytes;
    ~Scratch() { delete[] buf; }
  } scratch;
  for (const Spill::IdxEntry* e = source->spill()->FirstEntry(); e != nullptr; e = e->next) {
    const bool below = CompareKeys(e->key, splitKey) < 0;
    BulkLoadSpill** dest = below ? first : second;
    if (*dest == nullptr) {
      if (uint32_t err = NewSpillFor(e->key, dest)) return err;
    }
    SpillKeyFamilyDataIterator it(source->spill(), e, &scratch.buf, &scratch.len);
    FillEntryInSpill(e->key, &it, *dest);
  }
  for (BulkLoadSpill* p : {*first, *second}) {
    if (p != nullptr) p->UpdateTimeRangeInfo(source->GetFamilyInfoBuilder());
  }
  if (source->isFirstSpill_) {
    if (*first != nullptr) {
      (*first)->isFirstSpill_ = true;
    } else if (*second != nullptr) {
      (*second)->isFirstSpill_ = true;
    }
  }
  return 0;
}

void BulkLoader::FillEntryInSpill(const StringRef& key, SpillKeyFamilyDataIterator* it,
                                  BulkLoadSpill* destination) {
  Spill* s = destination->spill();
  s->StartRow(key);
  uint32_t id = 0;
  StringRef data;
  while (it->GetNext(&id, &data)) s->AddData(static_cast<int>(id), data, nullptr);
  s->FinishRow(rowfmt::RowMeta());
}

uint32_t BulkLoadSpill::RefreshTablet() {
  TableState* state = TableStateOf(table_);
  const StringRef key = spill_->FirstKey();
  const bool incr = IsIncrBLSpill();
  TabletEntry entry;
  int err = state->GetTabletEntry(client_, key, &entry, incr);
  if (err != 0) {
    TRACE(BulkLoadClient, Err, "Got err %lld for spillfid = %llu.%llu.%llu table %s",
          static_cast<ll>(err), static_cast<ull>(spillFid_.cid()),
          static_cast<ull>(spillFid_.cinum()), static_cast<ull>(spillFid_.uniq()),
          bulkLoader_->tableName().c_str());
    return static_cast<uint32_t>(std::abs(err));
  }
  if (SameFid(entry.fid_, tabletFid_)) {
    state->InvalidateTabletEntry(entry);
    err = state->GetTabletEntry(client_, key, &entry, incr);
    if (err != 0) {
      TRACE(BulkLoadClient, Err,
            "Failed refresh tablet for spillfile with error %s(%lld) for spillfid %llu.%llu.%llu",
            STRERROR(err), static_cast<ll>(err), static_cast<ull>(spillFid_.cid()),
            static_cast<ull>(spillFid_.cinum()), static_cast<ull>(spillFid_.uniq()));
      return static_cast<uint32_t>(std::abs(err));
    }
  }
  tabletFid_ = entry.fid_;
  TRACE(BulkLoadClient, Debug,
        "Refreshed the tablet for spillfile for spillfid %llu.%llu.%llu, tabletfid %llu.%llu.%llu",
        static_cast<ull>(spillFid_.cid()), static_cast<ull>(spillFid_.cinum()),
        static_cast<ull>(spillFid_.uniq()), static_cast<ull>(tabletFid_.cid()),
        static_cast<ull>(tabletFid_.cinum()), static_cast<ull>(tabletFid_.uniq()));
  return 0;
}

uint32_t BulkLoadSpill::CheckStale() {
  TableState* state = TableStateOf(table_);
  const StringRef key = spill_->FirstKey();
  const bool incr = IsIncrBLSpill();
  TabletEntry entry;
  int err = state->GetTabletEntry(client_, key, &entry, incr);
  if (err == 0) {
    state->InvalidateTabletEntry(entry);
    err = state->GetTabletEntry(client_, key, &entry, incr);
  }
  if (err != 0) {
    TRACE(BulkLoadClient, Err, "Got err %lld for spillfid = %llu.%llu.%llu %s",
          static_cast<ll>(err), static_cast<ull>(spillFid_.cid()),
          static_cast<ull>(spillFid_.cinum()), static_cast<ull>(spillFid_.uniq()),
          bulkLoader_->tableName().c_str());
    return static_cast<uint32_t>(std::abs(err));
  }
  if (SameFid(entry.fid_, tabletFid_)) return ESTALE;
  tabletFid_ = entry.fid_;
  return 0;
}

}  // namespace tyrn::fs
