#include "fs/server/db/spill.h"

#include <cstring>
#include <string>

#include "fs/common/check.h"
#include "fs/common/clock.h"
#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_schema.pb.h"
#include "fs/server/common/coding.h"
#include "fs/server/db/ldb/block_builder.h"

TYRN_TRACE_FILE(::tyrn::fs::FileId::FS_SERVER_DB_SPILL_CC);

namespace tyrn::fs {

bool dbRowMetaInfoEnabled = true;

namespace {

bool SameTime(const RowTime& t, uint64_t time, uint32_t uniq) {
  return t.time() == time && t.uniq() == uniq;
}

}  // namespace

Spill::Spill(const int* familyIds, int nFamilies, const TableSchemaBase* schema,
             bool spillV2FormatEnabled, const FidMsg* backingBucketFid, bool isJson)
    : arena_(ArenaDbg::TagSpill),
      families_(static_cast<size_t>(nFamilies)),
      schema_(schema),
      fmtVersion_(spillV2FormatEnabled ? 2 : 0),
      baseTime_(static_cast<uint64_t>(Clock::Get()->NowMillis())),
      isJson_(isJson) {
  for (int i = 0; i < nFamilies; i++) {
    FamilyWriter& fw = families_[i];
    fw.id = familyIds[i];
    fw.fiov.Init(kDataChunkSize);
    fw.rowIndexFiov.Init(kBlobChunkSize);
    fw.rowMetaInfoFiov.Init(kBlobChunkSize);
    // The mask has room for the first 64 families; later ones are not kept
    // in memory.
    const SchemaFamily* sf = schema->FindFamily(fw.id);
    if (i < 64 && sf != nullptr && sf->has_inmemory() && sf->inmemory()) {
      inMemMask_ |= uint64_t{1} << i;
    }
  }
  curEntryData_ = SpillKeyEntryDesc(arena_.AllocateAligned(SpillKeyEntryDesc::kMaxSize));
  std::memset(curEntryData_.data(), 0, SpillKeyEntryDesc::kMaxSize);
  if (backingBucketFid != nullptr) {
    backingBucketFid_ = *backingBucketFid;
    isBucketBackedSpill_ = true;
  }
}

Spill::~Spill() = default;

void Spill::StartRow(const StringRef& key) {
  if (curEntry_ == nullptr) {
    curEntry_ = reinterpret_cast<IdxEntry*>(arena_.AllocateAligned(sizeof(IdxEntry)));
    *curEntry_ = IdxEntry{};
  }
  curEntry_->key.CopyMem(key, &arena_);
  if (curEntryData_.nFam() > 0) AbandonRow();
  curEntryData_.setNFam(0);
  curEntryData_.setInlineBufLen(0);
  inlineBufferLen_ = 0;
  autoInlineBufferLen_ = 0;
}

void Spill::AbandonRow() {
  // A row started again before it was finished leaves nothing behind for
  // the next one to pick up.
  for (FamilyWriter& fw : families_) {
    fw.autoInlineOff = -1;
    fw.rowIndexFiov.ReleaseMem();
    fw.rowMetaInfoFiov.ReleaseMem();
  }
}

void Spill::StartRow(const StringRef& key, int64_t seq) {
  if (seq > maxVardelSeq_) maxVardelSeq_ = seq;
  StartRow(key);
}

Spill::FamilyWriter* Spill::FindWriter(int familyId) {
  for (FamilyWriter& fw : families_) {
    if (fw.id == familyId) return &fw;
  }
  return nullptr;
}

const Spill::FamilyWriter* Spill::FindFamilyWriter(int familyId) const {
  for (const FamilyWriter& fw : families_) {
    if (fw.id == familyId) return &fw;
  }
  return nullptr;
}

int Spill::AppendValue(int familyId, uint32_t length) {
  uint32_t i = curEntryData_.nFam();
  if (i == SpillKeyEntryDesc::kMaxFamilies) return -1;
  curEntryData_.setNFam(i + 1);
  SpillKeyEntryDesc::FamilyValue v;
  v.id = static_cast<uint32_t>(familyId);
  v.length = length;
  curEntryData_.setValue(i, v);
  return static_cast<int>(i);
}

void Spill::WriteToStream(FamilyWriter* fw, uint32_t valueIdx, const char* bytes, uint32_t n) {
  curEntryData_.setOffset(valueIdx, static_cast<uint32_t>(fw->fiov.CurrentOffset()));
  fw->fiov.CopyIn(bytes, n);
}

void Spill::WriteInline(uint32_t valueIdx, const char* bytes, uint32_t n) {
  SpillKeyEntryDesc::FamilyValue v = curEntryData_.value(valueIdx);
  v.offset = inlineBufferLen_;
  v.inlined = true;
  curEntryData_.setValue(valueIdx, v);
  std::memcpy(inlineBuffer_ + inlineBufferLen_, bytes, n);
  inlineBufferLen_ += n;
}

void Spill::AddData(int familyId, const StringRef& data, const rowfmt::RowIndexInfo* rowIdx) {
  if (data.size() == 0) return;
  FamilyWriter* fw = FindWriter(familyId);
  if (fw == nullptr) {
    TRACE(DB, Err, "AddData: family %d is not one of the spill's", familyId);
    return;
  }
  uint32_t n = static_cast<uint32_t>(data.size());
  int idx = AppendValue(familyId, n);
  if (idx < 0) {
    TRACE(DB, Err, "AddData: more than %d values in a row, family %d dropped",
          static_cast<int>(SpillKeyEntryDesc::kMaxFamilies), familyId);
    return;
  }
  uint32_t valueIdx = static_cast<uint32_t>(idx);
  totCFSize_ += n;
  fw->sz += n;
  bool wroteRowIndex = rowIdx != nullptr && SerializeRowIndex(fw, rowIdx);
  if (isJson_ && dbRowMetaInfoEnabled) {
    if (rowIdx != nullptr) {
      AddRowMetaInfo(fw, *rowIdx->rowIdxHeader);
    } else {
      RowIndexHeader rih;
      int err = rowfmt::RowColDecoder::DecodeRowIndexHeader(data.data(), n, &rih);
      if (err == 0) {
        AddRowMetaInfo(fw, rih);
      } else {
        TRACE(DB, Err, "RowMetaInfo: no row index header in value of fam %d, error %d", familyId,
              err);
      }
    }
  }
  if (wroteRowIndex) {
    SpillKeyEntryDesc::FamilyValue v = curEntryData_.value(valueIdx);
    v.hasRowIndex = true;
    curEntryData_.setValue(valueIdx, v);
  }
  int famIndex = static_cast<int>(fw - families_.data());
  bool inMemory = famIndex < 64 && (inMemMask_ & (uint64_t{1} << famIndex)) != 0;
  if (inMemory) {
    if (!wroteRowIndex && inlineBufferLen_ + n <= kInlineBufferSize) {
      WriteInline(valueIdx, data.data(), n);
      return;
    }
  } else if (n <= kAutoInlineMaxValue && !wroteRowIndex &&
             n + autoInlineBufferLen_ + inlineBufferLen_ <= kInlineBufferSize) {
    fw->autoInlineOff = static_cast<int>(autoInlineBufferLen_);
    std::memcpy(autoInlineBuffer_ + autoInlineBufferLen_, data.data(), n);
    autoInlineBufferLen_ += n;
    return;
  }
  WriteToStream(fw, valueIdx, data.data(), n);
}

void Spill::AddDataPointer(int familyId, uint32_t bucketOff, uint64_t dataSize) {
  FamilyWriter* fw = FindWriter(familyId);
  if (fw == nullptr) {
    TRACE(DB, Err, "AddDataPointer: family %d is not one of the spill's", familyId);
    return;
  }
  int idx = AppendValue(familyId, static_cast<uint32_t>(dataSize));
  if (idx < 0) {
    TRACE(DB, Err, "AddDataPointer: more than %d values in a row, family %d dropped",
          static_cast<int>(SpillKeyEntryDesc::kMaxFamilies), familyId);
    return;
  }
  totCFSize_ += dataSize;
  if (fw->sz == 0) fw->bstartOffset = bucketOff;
  fw->sz = dataSize + bucketOff - fw->bstartOffset;
  SpillKeyEntryDesc::FamilyValue v = curEntryData_.value(static_cast<uint32_t>(idx));
  v.offset = static_cast<uint32_t>(bucketOff - fw->bstartOffset);
  curEntryData_.setValue(static_cast<uint32_t>(idx), v);
}

bool Spill::SerializeRowIndex(FamilyWriter* fw, const rowfmt::RowIndexInfo* rowIdx) {
  size_t nKeys = rowIdx->rowIdxKeys_.size();
  if (nKeys == 0) return false;
  fw->rowIndexFiov.Init(kBlobChunkSize);
  std::string bytes;
  if (!rowIdx->rowIdxHeader->SerializeToString(&bytes)) {
    TRACE(DB, Err, "RowIndex: serialize header failed %d %d",
          static_cast<int>(rowIdx->rowIdxHeader->ByteSizeLong()), static_cast<int>(nKeys));
    fw->rowIndexFiov.ReleaseMem();
    return false;
  }
  PutFixed32(&fw->rowIndexFiov, static_cast<uint32_t>(bytes.size()));
  fw->rowIndexFiov.CopyIn(bytes.data(), bytes.size());
  LDBBlockBuilder block;
  block.InitBlockBuilder(&fw->rowIndexFiov);
  int added = 0;
  for (size_t i = 0; i < nKeys && i < rowIdx->rowIdx_.size(); i++) {
    if (!rowIdx->rowIdx_[i]->SerializeToString(&bytes)) {
      TRACE(DB, Err, "RowIndex: serialize failed %d %d %d", static_cast<int>(i),
            static_cast<int>(rowIdx->rowIdx_[i]->ByteSizeLong()), static_cast<int>(nKeys));
      fw->rowIndexFiov.ReleaseMem();
      return false;
    }
    block.Add(rowIdx->rowIdxKeys_[i].view(), bytes);
    added++;
  }
  block.Finish(nullptr);
  TRACE(DB, Debug, "Added %d entries to RI of %d to fam %d\n", added, static_cast<int>(nKeys),
        fw->id);
  return true;
}

void Spill::AddRowMetaInfo(FamilyWriter* fw, const RowIndexHeader& rih) {
  const uint64_t bt = rih.baserowtime().time();
  const uint32_t bu = rih.baserowtime().uniq();
  RowMetaInfo rmi;
  RowIndexHeader* stored = rmi.mutable_rih();
  stored->mutable_baserowtime()->set_time(baseTime_ - bt);
  if (bu != 0) stored->mutable_baserowtime()->set_uniq(bu);
  TRACE(DB, Debug, "ByteSize of baserowtime(): %d",
        static_cast<int>(stored->baserowtime().ByteSizeLong()));
  const RowIndexNodeInfo& root = rih.rootinfo();
  const RowTime* times[3] = {&root.createtime(), &root.updatetime(), &root.deletetime()};
  if (!(SameTime(*times[0], bt, bu) && SameTime(*times[1], bt, bu) &&
        SameTime(*times[2], bt, bu))) {
    RowIndexNodeInfo* info = stored->mutable_rootinfo();
    RowTime* out[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; i++) {
      if (SameTime(*times[i], bt, bu)) continue;
      out[i] = i == 0 ? info->mutable_createtime()
                      : (i == 1 ? info->mutable_updatetime() : info->mutable_deletetime());
      if (times[i]->time() != bt) out[i]->set_time(bt - times[i]->time());
      if (times[i]->uniq() != bu) out[i]->set_uniq(bu - times[i]->uniq());
    }
    TRACE(DB, Debug, "ByteSize of create time(): %d",
          static_cast<int>(info->createtime().ByteSizeLong()));
    TRACE(DB, Debug, "ByteSize of update time(): %d",
          static_cast<int>(info->updatetime().ByteSizeLong()));
    TRACE(DB, Debug, "ByteSize of delete time(): %d",
          static_cast<int>(info->deletetime().ByteSizeLong()));
    TRACE(DB, Debug, "ByteSize of RowIndexNodeInfo %d", static_cast<int>(info->ByteSizeLong()));
  }
  TRACE(DB, Debug, "ByteSize of rih: %d", static_cast<int>(stored->ByteSizeLong()));
  TRACE(DB, Debug, "ByteSize of modObj: %d", static_cast<int>(rmi.ByteSizeLong()));
  std::string bytes;
  fw->rowMetaInfoFiov.Init(kBlobChunkSize);
  if (!rmi.SerializeToString(&bytes)) {
    TRACE(DB, Err, "RowIndex: serialize misc info failed %d", static_cast<int>(rmi.ByteSizeLong()));
    return;
  }
  fw->rowMetaInfoFiov.CopyIn(bytes.data(), bytes.size());
  hasRowMetaInfo_ = true;
}

void Spill::PlaceHeldAsideValues() {
  uint32_t nFam = curEntryData_.nFam();
  for (FamilyWriter& fw : families_) {
    if (fw.autoInlineOff < 0) continue;
    for (uint32_t i = 0; i < nFam; i++) {
      SpillKeyEntryDesc::FamilyValue v = curEntryData_.value(i);
      if (v.id != static_cast<uint32_t>(fw.id)) continue;
      const char* held = autoInlineBuffer_ + fw.autoInlineOff;
      if (inlineBufferLen_ + v.length <= kInlineBufferSize) {
        WriteInline(i, held, v.length);
      } else {
        WriteToStream(&fw, i, held, v.length);
      }
      break;
    }
    fw.autoInlineOff = -1;
  }
}

void Spill::PrepareKeyEntryV0() {
  v0EntryData_.Clear();
  uint32_t nFam = curEntryData_.nFam();
  for (uint32_t i = 0; i < nFam; i++) {
    SpillKeyEntryDesc::FamilyValue v = curEntryData_.value(i);
    SpillKeyEntry::FamilyValue* out = v0EntryData_.add_values();
    out->set_id(static_cast<int32_t>(v.id));
    out->set_offset(v.offset);
    out->set_length(v.length);
    out->set_inlined(v.inlined);
  }
  if (inlineBufferLen_ > 0) v0EntryData_.set_inlinevalue(inlineBuffer_, inlineBufferLen_);
  size_t size = v0EntryData_.ByteSizeLong();
  char* out = arena_.Allocate(size);
  v0EntryData_.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out));
  curEntry_->data = StringRef(out, size);
}

void Spill::PrepareKeyEntryV2() {
  const uint32_t nFam = curEntryData_.nFam();
  size_t size = curEntryData_.HeadSize() + inlineBufferLen_;
  // A row of plain values (no row index, no meta information) is its head
  // and inline bytes alone.
  bool anyRowIndex = false;
  if (!hasRowMetaInfo_) {
    for (uint32_t i = 0; i < nFam && !anyRowIndex; i++) {
      anyRowIndex = curEntryData_.value(i).hasRowIndex;
    }
    if (!anyRowIndex) {
      char* out = arena_.Allocate(size);
      std::memcpy(out, curEntryData_.data(), curEntryData_.HeadSize());
      std::memcpy(out + curEntryData_.HeadSize(), inlineBuffer_, inlineBufferLen_);
      curEntry_->data = StringRef(out, size);
      return;
    }
  }
  FamilyWriter* writers[SpillKeyEntryDesc::kMaxFamilies];
  for (uint32_t i = 0; i < nFam; i++) {
    SpillKeyEntryDesc::FamilyValue v = curEntryData_.value(i);
    writers[i] = FindWriter(static_cast<int>(v.id));
    // Values are recorded only for families that have a writer (AddData, AddDataPointer).
    TYRN_CHECK(writers[i] != nullptr);
    if (v.hasRowIndex) size += 4 + writers[i]->rowIndexFiov.CurrentOffset();
    if (hasRowMetaInfo_) size += 4 + writers[i]->rowMetaInfoFiov.CurrentOffset();
  }
  char* out = arena_.Allocate(size);
  char* p = out;
  std::memcpy(p, curEntryData_.data(), curEntryData_.HeadSize());
  p += curEntryData_.HeadSize();
  std::memcpy(p, inlineBuffer_, inlineBufferLen_);
  p += inlineBufferLen_;
  auto copySection = [&](bool withRowIndex) {
    for (uint32_t i = 0; i < nFam; i++) {
      if (withRowIndex && !curEntryData_.value(i).hasRowIndex) continue;
      FixedIOVWriter& f = withRowIndex ? writers[i]->rowIndexFiov : writers[i]->rowMetaInfoFiov;
      EncodeFixed32(p, static_cast<uint32_t>(f.CurrentOffset()));
      p += 4;
    }
    for (uint32_t i = 0; i < nFam; i++) {
      if (withRowIndex && !curEntryData_.value(i).hasRowIndex) continue;
      FixedIOVWriter& f = withRowIndex ? writers[i]->rowIndexFiov : writers[i]->rowMetaInfoFiov;
      p += f.CopyOut(p, f.CurrentOffset());
      f.ReleaseMem();
    }
  };
  copySection(true);
  if (hasRowMetaInfo_) copySection(false);
  curEntry_->data = StringRef(out, size);
}

void Spill::FinishRow(const rowfmt::RowMeta& meta) {
  if (curEntry_ == nullptr || curEntryData_.nFam() == 0) return;
  totKeySize_ += curEntry_->key.size();
  if (autoInlineBufferLen_ > 0) PlaceHeldAsideValues();
  curEntryData_.setInlineBufLen(inlineBufferLen_);
  if (fmtVersion_ == 0) {
    PrepareKeyEntryV0();
  } else {
    PrepareKeyEntryV2();
  }
  curEntry_->next = nullptr;
  if (lastEntry_ == nullptr) {
    firstEntry_ = curEntry_;
  } else {
    lastEntry_->next = curEntry_;
  }
  lastEntry_ = curEntry_;
  curEntryData_.setNFam(0);
  nKeys_++;
  if (meta.hasDeletes_) nKeysWithDelete_++;
  curEntry_ = nullptr;
}

}  // namespace tyrn::fs
