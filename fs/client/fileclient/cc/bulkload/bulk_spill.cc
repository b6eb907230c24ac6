#include "fs/client/fileclient/cc/bulkload/bulk_spill.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/client/fileclient/cc/bulkload/bulk_loader.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/bulk_load_row.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/server/common/fixed_iov_writer.h"
#include "fs/server/db/ldb/write_region.h"

TYRN_TRACE_FILE(::tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_BULKLOADER_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;
using ll = long long;
constexpr uint64_t kRunAlign = 65536;
constexpr int kKeyDump = 64;

}  // namespace

int CompareKeys(const StringRef& a, const StringRef& b) {
  const size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

BulkLoadSpill::BulkLoadSpill(BulkLoader* loader, Inode* table, FenClient* client,
                             const TabletEntry& entry, const StringRef& key)
    : table_(table), client_(client), bulkLoader_(loader) {
  const std::vector<int>& ids = loader->schemaFamilyIds();
  spill_ = std::make_unique<Spill>(ids.data(), static_cast<int>(ids.size()), this, true, nullptr,
                                   table->json(client));
  tabletFid_ = entry.fid_;
  ComputeBound(entry, key);
  familyInfoBuilder_.Init(ids.data(), static_cast<int>(ids.size()));
  familyInfoBuilder_.wantCellTSRange_ = true;
  familyInfoBuilder_.wantMaxEntryTm_ = false;
}

BulkLoadSpill::~BulkLoadSpill() { ReleaseMem(); }

// Full load: the tablet's end. Incremental: the first partition start key
// above the key; an empty one met on the way means no bound, and past the
// last one the tablet's end holds.
void BulkLoadSpill::ComputeBound(const TabletEntry& entry, const StringRef& key) {
  StringRef bound = entry.endKey_;
  if (IsIncrBLSpill() && entry.partitionStartKeys_ != nullptr) {
    for (int i = 0; i < entry.curIdx_; ++i) {
      const StringRef& p = entry.partitionStartKeys_[i];
      if (p.empty()) {
        bound = StringRef();
        break;
      }
      if (CompareKeys(p, key) > 0) {
        bound = p;
        break;
      }
    }
  }
  maxAllowedKey_.assign(bound.data() == nullptr ? "" : bound.data(), bound.size());
  char b[kKeyDump];
  char k[kKeyDump];
  TRACE(BulkLoadClient, Debug,
        "maxKey=[%s] @ key=[%s] for tablet %llu.%llu.%llu during spill init.",
        DumpPrintableString(StringRef(maxAllowedKey_.data(), maxAllowedKey_.size()), b, sizeof b),
        DumpPrintableString(key, k, sizeof k), static_cast<ull>(tabletFid_.cid()),
        static_cast<ull>(tabletFid_.cinum()), static_cast<ull>(tabletFid_.uniq()));
}

bool BulkLoadSpill::IsIncrBLSpill() const { return bulkLoader_->isIncrBulkLoad(); }

void BulkLoadSpill::AppendRow(const BulkLoadRow* row) {
  spill_->StartRow(row->key);
  for (int i = 0; i < row->nFam; ++i) {
    const BulkLoadRow::FamilyInfo& f = row->famInfos[i];
    spill_->AddData(f.id, StringRef(f.data.data(), static_cast<size_t>(f.len)), nullptr);
    if (FamilyInfoBuilder::Info* info = familyInfoBuilder_.Find(f.id)) {
      info->timeRange.mints_ = std::min(info->timeRange.mints_, f.timeRange.mints_);
      info->timeRange.maxts_ = std::max(info->timeRange.maxts_, f.timeRange.maxts_);
    }
  }
  spill_->FinishRow(rowfmt::RowMeta());
}

bool BulkLoadSpill::IsKeyInSpill(const StringRef& key) const {
  if (maxAllowedKey_.empty()) return true;
  return CompareKeys(key, StringRef(maxAllowedKey_.data(), maxAllowedKey_.size())) < 0;
}

void BulkLoadSpill::UpdateTimeRangeInfo(FamilyInfoBuilder* source) {
  for (int i = 0; i < source->NumFamilies(); ++i) {
    const FamilyInfoBuilder::Info* s = source->Family(i);
    FamilyInfoBuilder::Info* d = familyInfoBuilder_.Find(s->familyId);
    if (d == nullptr) continue;
    d->timeRange.mints_ = std::min(d->timeRange.mints_, s->timeRange.mints_);
    d->timeRange.maxts_ = std::max(d->timeRange.maxts_, s->timeRange.maxts_);
  }
}

const SchemaFamily* BulkLoadSpill::FindFamily(int familyId) const {
  TableState* state = TableStateOf(table_);
  int err = state->GetSchemaFamily(familyId, &schemaFamily_);
  // A table state made again (its inode was invalidated) starts without a
  // schema: load it once before the family counts as gone.
  if (err == ENOENT && state->UpdateSchema(client_) == 0) {
    err = state->GetSchemaFamily(familyId, &schemaFamily_);
  }
  if (err != 0) {
    const FidMsg& t = table_->primaryFid();
    TRACE(BulkLoadClient, Err,
          "GetSchemaFamily failed to get entry for table %s, error %lld for familyid %lld fid "
          "%llu.%llu.%llu",
          bulkLoader_->tableName().c_str(), static_cast<ll>(err), static_cast<ll>(familyId),
          static_cast<ull>(t.cid()), static_cast<ull>(t.cinum()), static_cast<ull>(t.uniq()));
    return nullptr;
  }
  return &schemaFamily_;
}

uint32_t BulkLoadSpill::WriteToFile() {
  CloseQuietly();
  if (!spillWriter_) spillWriter_ = std::make_unique<SpillWriter>();
  bool createNew = true;
  spillWriter_->Init(spill_.get(), true, nullptr, 0, nullptr, 0, 0, &familyInfoBuilder_, false,
                     false, IsIncrBLSpill(), &bulkLoader_->uuid(), &createNew);
  totalNumLogicalBlocks_ = 0;
  if (uint32_t err = CreateAndOpen()) return err;
  return WriteRegions();
}

uint32_t BulkLoadSpill::CreateAndOpen() {
  Clock* clock = Clock::Get();
  const int64_t started = clock->NowMillis();
  const bool incr = IsIncrBLSpill();
  FidMsg made;
  int err = client_->CreateDanglingWithTimeout(tabletFid_.cid(), &table_->primaryFid(), FTRegular,
                                               incr ? FSTRegSortedBucket : FSTRegSpill,
                                               &bulkLoader_->creds(), &made);
  if (err != 0) {
    TRACE(BulkLoadClient, Err,
          "Failed to create dangling spill with error %s(%lld) for tablet fid %llu.%llu.%llu, "
          "incr=%lld",
          STRERROR(err), static_cast<ll>(err), static_cast<ull>(tabletFid_.cid()),
          static_cast<ull>(tabletFid_.cinum()), static_cast<ull>(tabletFid_.uniq()),
          static_cast<ll>(incr));
    return static_cast<uint32_t>(std::abs(err));
  }
  spillFid_ = made;
  BulkLoader::Stats& st = bulkLoader_->stats();
  st.numCreates_.fetch_add(1, std::memory_order_relaxed);
  st.totalCreateTimeMillis_.fetch_add(static_cast<uint64_t>(clock->NowMillis() - started),
                                      std::memory_order_relaxed);
  spillWriter_->UpdateSpillFid(spillFid_);
  spillInode_ = client_->OpenFidWithParams(&spillFid_, nullptr, 0, 0, 0, &err);
  if (spillInode_ == nullptr) {
    if (err == 0) err = ENFILE;
    TraceFileError(
        "Failed to open dangling spill with error %s(%lld) for spillfid %llu.%llu.%llu "
        "tabletfid %llu.%llu.%llu",
        err);
    return static_cast<uint32_t>(std::abs(err));
  }
  return 0;
}

// Regions that continue the pending run with the same compression settings
// join it; every other region starts a new run. A run goes out at the
// region that breaks it and at every needFlush.
uint32_t BulkLoadSpill::WriteRegions() {
  FixedIOVWriter run;
  run.Init(kRunChunkSize);
  SpillWriteRegion runFlags;
  uint64_t runStart = 0;
  uint64_t blocks = 0;
  for (;;) {
    SpillWriteRegion r;
    if (int err = spillWriter_->GetNextWriteRegion(&r)) return static_cast<uint32_t>(err);
    TRACE(BulkLoadClient, Debug, "Spill state %s len=%lld off=%lld flush=%lld vw=%lld sr=%lld",
          spillWriter_->GetState(), static_cast<ll>(r.len), static_cast<ll>(r.offset),
          static_cast<ll>(r.needFlush), static_cast<ll>(run.CurrentOffset()),
          static_cast<ll>(runStart));
    if (r.len > 0) {
      const uint64_t pending = run.CurrentOffset();
      const bool joins = pending > 0 && r.offset == runStart + pending &&
                         r.canCompress == runFlags.canCompress &&
                         r.compressorType == runFlags.compressorType;
      if (!joins) {
        if (pending > 0) {
          if (uint32_t err = WriteRun(&run, runStart, runFlags, false, r.offset, &blocks))
            return err;
        }
        runStart = r.offset;
        runFlags.canCompress = r.canCompress;
        runFlags.markCompressFailed = r.markCompressFailed;
        runFlags.compressorType = r.compressorType;
      }
      for (uint32_t i = 0; i < r.numIov; ++i) run.CopyIn(r.iovs[i].iov_base, r.iovs[i].iov_len);
    }
    if (r.needFlush) {
      if (run.CurrentOffset() > 0) {
        if (uint32_t err = WriteRun(&run, runStart, runFlags, true, r.offset, &blocks)) return err;
      }
      TRACE(BulkLoadClient, Debug, "Writing to FID %llu.%llu.%llu updating numLogicalBlocks %u",
            static_cast<ull>(spillFid_.cid()), static_cast<ull>(spillFid_.cinum()),
            static_cast<ull>(spillFid_.uniq()), static_cast<uint32_t>(blocks));
      spillWriter_->AddSpillUsageNumBlocks(0, blocks);
      totalNumLogicalBlocks_ += static_cast<uint32_t>(blocks);
      blocks = 0;
    }
    if (r.writeDone) break;
  }
  // The writer ends on a flushed region, so nothing is pending here; should
  // it be, the bytes go out rather than missing from the file.
  if (run.CurrentOffset() > 0) {
    if (uint32_t err = WriteRun(&run, runStart, runFlags, true, runStart, &blocks)) return err;
    totalNumLogicalBlocks_ += static_cast<uint32_t>(blocks);
  }
  client_->FlushBuffersNoWait(spillInode_);
  TRACE(BulkLoadClient, Debug,
        "Successfully completed write to spillfile with spillfid %llu.%llu.%llu tabletfid "
        "%llu.%llu.%llu numLogicalBlocks %lu",
        static_cast<ull>(spillFid_.cid()), static_cast<ull>(spillFid_.cinum()),
        static_cast<ull>(spillFid_.uniq()), static_cast<ull>(tabletFid_.cid()),
        static_cast<ull>(tabletFid_.cinum()), static_cast<ull>(tabletFid_.uniq()),
        static_cast<unsigned long>(totalNumLogicalBlocks_));
  spillWriter_->FreeMem();
  return 0;
}

// WriteBuffered takes an int length, so a run goes in pieces of at most
// 1 GiB; each piece starts on a 64 KiB boundary because the run does and
// the pieces are whole multiples of it. A piece taken short fails the
// spill: the file would miss bytes its map entry promises.
uint32_t BulkLoadSpill::WriteRun(FixedIOVWriter* run, uint64_t start, const SpillWriteRegion& flags,
                                 bool flushing, uint64_t causeOffset, uint64_t* blocks) {
  const uint64_t length = run->CurrentOffset();
  if (start % kRunAlign != 0) {
    TRACE(BulkLoadClient, Err, "Spill run at %llu of spillfid %llu.%llu.%llu is not 64 KiB aligned",
          static_cast<ull>(start), static_cast<ull>(spillFid_.cid()),
          static_cast<ull>(spillFid_.cinum()), static_cast<ull>(spillFid_.uniq()));
    run->Init(kRunChunkSize);
    return EINVAL;
  }
  constexpr uint64_t kChunksPerPiece = kMaxWritePiece / kRunChunkSize;
  iovec* vecs = run->vecs();
  const uint64_t nvecs = static_cast<uint64_t>(run->NumVecs());
  uint32_t result = 0;
  for (uint64_t first = 0; first < nvecs && result == 0; first += kChunksPerPiece) {
    const uint64_t n = std::min(kChunksPerPiece, nvecs - first);
    const uint64_t off = first * kRunChunkSize;
    const uint64_t pieceLen = std::min(length - off, n * kRunChunkSize);
    const uint64_t pieceStart = start + off;
    int got = client_->WriteBuffered(spillInode_, pieceStart, static_cast<int>(pieceLen),
                                     static_cast<int>(n), vecs + first, true, flags.canCompress,
                                     flags.compressorType, flags.markCompressFailed, false);
    *blocks += ((pieceStart + pieceLen + 8191) >> 13) - (pieceStart >> 13);
    const FidNums f(spillFid_);
    if (flushing) {
      TRACE(BulkLoadClient, Debug,
            "Flushing to FID %llu.%llu.%llu offset %u, len %u, numiov %u, numLogicalBlocks %u",
            f.cid, f.cinum, f.uniq, static_cast<uint32_t>(pieceStart),
            static_cast<uint32_t>(pieceLen), static_cast<uint32_t>(n),
            static_cast<uint32_t>(*blocks));
    } else {
      TRACE(BulkLoadClient, Debug,
            "Writing to FID %llu.%llu.%llu offset %u, len %u, numiov %u, numLogicalBlocks %u %d",
            f.cid, f.cinum, f.uniq, static_cast<uint32_t>(pieceStart),
            static_cast<uint32_t>(pieceLen), static_cast<uint32_t>(n),
            static_cast<uint32_t>(*blocks), static_cast<int>(causeOffset));
    }
    if (got >= 0 && static_cast<uint64_t>(got) == pieceLen) continue;
    const int err = got < 0 ? -got : EIO;
    if (flushing) {
      TraceFileError(
          "Failed to flush to spillfile with error %s(%lld) for spillfid %llu.%llu.%llu "
          "tabletfid %llu.%llu.%llu",
          err);
    } else {
      TraceFileError(
          "Failed to write to spillfile with error %s(%lld) for spillfid %llu.%llu.%llu "
          "tabletfid %llu.%llu.%llu",
          err);
    }
    result = static_cast<uint32_t>(err);
  }
  run->Init(kRunChunkSize);
  return result;
}

void BulkLoadSpill::TraceFileError(const char* fmt, int err) const {
  const FidNums f(spillFid_);
  const FidNums t(tabletFid_);
  TRACE(BulkLoadClient, Err, fmt, STRERROR(err), static_cast<ll>(err), f.cid, f.cinum, f.uniq,
        t.cid, t.cinum, t.uniq);
}

uint32_t BulkLoadSpill::FlushFile() {
  if (spillInode_ == nullptr) return 0;
  int err = client_->Close(spillInode_, true);
  spillInode_ = nullptr;
  if (err != 0) {
    err = std::abs(err);
    TraceFileError(
        "Failed to flush/close spillfile with error %s(%lld) for spillfid %llu.%llu.%llu "
        "tabletfid %llu.%llu.%llu",
        err);
  }
  return static_cast<uint32_t>(err);
}

// A file given up: its close error does not matter any more.
void BulkLoadSpill::CloseQuietly() {
  if (spillInode_ == nullptr) return;
  client_->Close(spillInode_, true);
  spillInode_ = nullptr;
}

void BulkLoadSpill::ReleaseMem() {
  CloseQuietly();
  spillWriter_.reset();
  spill_.reset();
  maxAllowedKey_.clear();
  maxAllowedKey_.shrink_to_fit();
}

void BulkLoadSpill::AddSpillImportInfo(ImportSegment* seg) const {
  SpillMapEntry* sme = seg->mutable_smentry();
  *sme = *spillWriter_->GetSpillMapEntry();
  sme->set_smesize(spillWriter_->GetSpillHeader().smeSize);
  const StringRef first = spill_->FirstKey();
  const StringRef last = spill_->LastKey();
  seg->set_startkey(first.data(), first.size());
  seg->set_endkey(last.data(), last.size());
  seg->set_numlogicalblocks(totalNumLogicalBlocks_);
  if (isFirstSpill_) seg->set_isfirstsegment(true);
}

void BulkLoadSpill::AddBucketImportInfo(ImportBucketRequest* req) const {
  const StringRef first = spill_->FirstKey();
  const StringRef last = spill_->LastKey();
  req->set_startkey(first.data(), first.size());
  req->set_endkey(last.data(), last.size());
  req->set_numlogicalblocks(totalNumLogicalBlocks_);
}

}  // namespace tyrn::fs
