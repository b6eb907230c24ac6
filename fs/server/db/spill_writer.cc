#include "fs/server/db/spill_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/common/check.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_schema.pb.h"
#include "fs/server/common/coding.h"
#include "fs/server/db/family_info.h"
#include "fs/server/db/ldb/write_region.h"
#include "fs/server/db/spill.h"

TYRN_TRACE_FILE(::tyrn::fs::FileId::FS_SERVER_DB_SPILLWRITER_CC);

namespace tyrn::fs {
namespace {

constexpr uint32_t kSegmentBloomBits = 8000;
constexpr uint32_t kSortedBucketBitsPerKey = 7;
constexpr uint64_t kSortedBucketMaxBits = 4194304;  // 512 KiB of filter
constexpr uint32_t kAppendCFLimit = 0x400000;
constexpr uint32_t kKeyIndexAlign = 8192;
constexpr uint32_t kMapEntrySplitLimit = 2015;

uint64_t RoundUp(uint64_t v, uint64_t align) { return (v + align - 1) / align * align; }

}  // namespace

void SpillHeader::EncodeTo(char* out) const {
  EncodeFixed32(out, magic);
  EncodeFixed32(out + 4, keyIndexLength);
  out[8] = static_cast<char>(spillIndex);
  EncodeFixed16(out + 9, smeSize);
  out[11] = static_cast<char>(unused);
}

void SpillWriter::SizeBloomFilter() {
  uint64_t n = static_cast<uint64_t>(spill_->NumKeys());
  if (isSortedBucket_) {
    bloomBitsPerKey_ = kSortedBucketBitsPerKey;
    uint64_t bits = kSortedBucketBitsPerKey * n;
    bloomLen_ = bits >= kSortedBucketMaxBits
                    ? kBloomBufSize
                    : static_cast<uint32_t>(std::max<uint64_t>(kMapEntryBloomBytes, bits / 8));
  } else {
    // Above 8000 rows this is 0 bits per key: one probe into 1000 bytes.
    bloomBitsPerKey_ = n > 1 ? static_cast<int>(kSegmentBloomBits / n) : kSegmentBloomBits;
    bloomLen_ = kMapEntryBloomBytes;
  }
  bloom_.Init(bloomBuf_, bloomLen_, bloomBitsPerKey_);
}

void SpillWriter::BuildKeyIndex() {
  ldbTable_.reset();
  ldbTable_.emplace(kBlockSize);
  for (const Spill::IdxEntry* e = spill_->FirstEntry(); e != nullptr; e = e->next) {
    bloom_.AddKey(e->key.view());
    ldbTable_->Add(e->key.view(), e->data.view());
  }
  keyIndexSize_ = ldbTable_->Finish();
}

void SpillWriter::Init(Spill* spill, bool addSpillHeader, const FidMsg* segFid, uint32_t spillId,
                       const FidMsg* oldSpillFid, uint32_t oldKeyIdxEnd, uint32_t oldCFEnd,
                       FamilyInfoBuilder* familyInfoBuilder, bool canSplitSpillMapEntry,
                       bool shouldLocalizeSpillMapEntry, bool isSortedBucket, const StringRef* uuid,
                       bool* createNewSpill) {
  spill_ = spill;
  addSpillHeader_ = addSpillHeader;
  segFid_.reset();
  if (segFid != nullptr) segFid_ = *segFid;
  spillId_ = spillId;
  familyInfoBuilder_ = familyInfoBuilder;
  canSplitSpillMapEntry_ = canSplitSpillMapEntry;
  shouldLocalizeSpillMapEntry_ = shouldLocalizeSpillMapEntry;
  isSortedBucket_ = isSortedBucket;
  uuid_ = uuid != nullptr ? *uuid : StringRef();

  SizeBloomFilter();
  BuildKeyIndex();
  spillHdrSize_ = addSpillHeader ? SpillHeader::kSize : 0;
  keyIndexSizeWithHeader_ = keyIndexSize_ + (addSpillHeader ? SpillHeader::kSize + kSmeBufSize : 0);
  if (isSortedBucket) keyIndexSizeWithHeader_ += bloomLen_;

  spillUsage_ = DBSpaceUsage();
  spillUsage_.hasValidRowsWithDelete_ = true;
  spillUsage_.hasValidSegmentCount_ = true;
  state_ = nextState_ = StateUpdateSpillFid;
  spillEntry_.Clear();
  spillEntryExtn_.Clear();
  spillEntryExtnValid_ = false;
  spillMapUsageUpdated_ = false;
  ldbWriterInitDone_ = false;
  ldbWriteDone_ = false;
  spillHdr_ = SpillHeader();
  familyIdx_ = 0;
  if (segFid_) {
    TRACE(DB, Debug, "Init writing the spill for segfid %u.%u.%u, spillId %u", segFid_->cid(),
          segFid_->cinum(), segFid_->uniq(), spillId);
  }

  *createNewSpill = true;
  uint64_t oldKeyIdx = RoundUp(oldKeyIdxEnd, kKeyIndexAlign);
  uint64_t oldCF = RoundUp(oldCFEnd, kRegionAlign);
  if (oldSpillFid != nullptr && spillId != 1 && segFid_ && oldSpillFid->cid() == segFid_->cid() &&
      oldCF + spill->CFSize() <= kAppendCFLimit &&
      oldKeyIdx + keyIndexSizeWithHeader_ <= kKeyIndexArea) {
    keyIndexOffset_ = static_cast<uint32_t>(oldKeyIdx) + spillHdrSize_;
    *createNewSpill = false;
    cfOffset_ = oldCFEnd == 0 ? kKeyIndexArea : static_cast<uint32_t>(oldCF);
    UpdateSpillFid(*oldSpillFid);
    return;
  }
  keyIndexOffset_ = spillHdrSize_;
  cfOffset_ = keyIndexSizeWithHeader_ < kKeyIndexArea
                  ? kKeyIndexArea
                  : static_cast<uint32_t>(RoundUp(keyIndexSizeWithHeader_, kRegionAlign));
}

void SpillWriter::UpdateSpillFid(const FidMsg& spillFid) {
  TYRN_CHECK(state_ == StateUpdateSpillFid && nextState_ == StateUpdateSpillFid);
  spillFid_ = spillFid;
  spillEntry_.Clear();
  *spillEntry_.mutable_fid() = spillFid;
  spillEntry_.set_bloombitsperkey(static_cast<uint32_t>(bloomBitsPerKey_));
  spillEntry_.set_keyidxoffset(keyIndexOffset_);
  spillEntry_.set_keyidxlength(keyIndexSize_);
  spillEntry_.set_ldbidxlength(ldbTable_->IndexSize());
  spillEntry_.set_keyidxfmtversion(static_cast<uint32_t>(spill_->FmtVersion()));
  if (isSortedBucket_) {
    spillEntry_.set_bloomlength(bloomLen_);
    spillEntry_.set_bloomoffset(
        static_cast<int32_t>(keyIndexOffset_ + keyIndexSize_ + spillEntry_.ByteSizeLong()));
  }
  if (spill_->IsBucketBacked())
    *spillEntry_.mutable_backingbucketfid() = spill_->BackingBucketFid();
  if (spill_->MaxVardelSeq() != 0) spillEntry_.set_maxvardelseq(spill_->MaxVardelSeq());
  if (spill_->HasRowMetaInfo()) {
    spillEntry_.set_hasrowmetainfo(true);
    spillEntry_.set_basetime(spill_->BaseTime());
  }
  familyIdx_ = 0;
  nextState_ = StateGetFamily;
  if (segFid_) {
    TRACE(DB, Debug, "Updating the spillfid %u.%u.%u for segfid %u.%u.%u", spillFid.cid(),
          spillFid.cinum(), spillFid.uniq(), segFid_->cid(), segFid_->cinum(), segFid_->uniq());
  }
}

void SpillWriter::SetRegion(SpillWriteRegion* region, uint64_t offset, iovec* iov, uint32_t numIov,
                            uint32_t len) {
  region->offset = offset;
  region->iovs = iov;
  region->numIov = numIov;
  region->len = len;
  region->markCompressFailed = true;
}

int SpillWriter::NextFamilyRegion(SpillWriteRegion* region) {
  for (; familyIdx_ < static_cast<uint32_t>(spill_->NumFamilies()); familyIdx_++) {
    Spill::FamilyWriter* fw = spill_->Family(static_cast<int>(familyIdx_));
    if (fw->sz == 0) continue;
    SpillMapEntry::FamilyEntry* fe = spillEntry_.add_families();
    fe->set_id(fw->id);
    if (spill_->FmtVersion() > 0 && familyInfoBuilder_ != nullptr) {
      const FamilyInfoBuilder::Info* info = familyInfoBuilder_->Find(fw->id);
      // A family whose cells carried no timestamp keeps {INT64_MAX,
      // INT64_MIN}: it goes without a range, which readers take as "may
      // overlap".
      if (info != nullptr && info->timeRange.mints_ <= info->timeRange.maxts_) {
        fe->mutable_timerange()->set_mints(info->timeRange.mints_);
        fe->mutable_timerange()->set_maxts(info->timeRange.maxts_);
        TRACE(DB, Debug, "Set time range %lld %lld for famId %d %u.%u.%u",
              static_cast<long long>(info->timeRange.mints_),
              static_cast<long long>(info->timeRange.maxts_), fw->id, spillFid_.cid(),
              spillFid_.cinum(), spillFid_.uniq());
      }
    }
    if (spill_->IsBucketBacked()) {
      fe->set_offset(static_cast<uint32_t>(fw->bstartOffset));
      fe->set_length(static_cast<uint32_t>(fw->sz));
      continue;
    }
    uint64_t size = fw->fiov.CurrentOffset();
    if (size == 0) continue;  // every value inline
    bool compressible = false;
    uint8_t compressorType = 0;
    if (!spill_->Schema()->ClientCompression()) {
      const SchemaFamily* sf = spill_->Schema()->FindFamily(fw->id);
      if (sf == nullptr) {
        TRACE(DB, Err, "SpillWrite: family %d of fid %u.%u.%u is gone from the schema", fw->id,
              spillFid_.cid(), spillFid_.cinum(), spillFid_.uniq());
        return ENOENT;
      }
      compressible = sf->has_compression() && sf->compression() != FCT_OFF;
      if (compressible) compressorType = static_cast<uint8_t>(sf->compression());
    }
    uint64_t start = compressible ? RoundUp(cfOffset_, kRegionAlign) : cfOffset_;
    uint64_t end = start + size;
    uint64_t next = compressible ? RoundUp(end, kRegionAlign) : end;
    if (next > UINT32_MAX) {
      TRACE(DB, Err, "SpillWrite: family %d data of %llu bytes ends past 4 GiB in fid %u.%u.%u",
            fw->id, static_cast<unsigned long long>(size), spillFid_.cid(), spillFid_.cinum(),
            spillFid_.uniq());
      return E2BIG;
    }
    fe->set_offset(static_cast<uint32_t>(start));
    fe->set_length(static_cast<uint32_t>(size));
    SetRegion(region, start, fw->fiov.vecs(), static_cast<uint32_t>(fw->fiov.NumVecs()),
              static_cast<uint32_t>(size));
    region->canCompress = compressible;
    region->compressorType = compressorType;
    region->markCompressFailed = !compressible;
    region->padLen = static_cast<uint32_t>(next - end);
    cfOffset_ = static_cast<uint32_t>(next);
    familyIdx_++;
    TRACE(DB, Debug, "SpillWrite: fid %u.%u.%u off 0x%llx, len %u, padLen %u", spillFid_.cid(),
          spillFid_.cinum(), spillFid_.uniq(), static_cast<unsigned long long>(start), region->len,
          region->padLen);
    return 0;
  }
  region->needFlush = true;
  nextState_ = StateGetSpillHeader;
  TRACE(DB, Debug, "SpillWrite: fid %u.%u.%u family write done", spillFid_.cid(), spillFid_.cinum(),
        spillFid_.uniq());
  return 0;
}

bool SpillWriter::IsLocal(uint32_t cid) const { return segFid_ && segFid_->cid() == cid; }

int SpillWriter::SpillHeaderRegion(SpillWriteRegion* region) {
  FidMsg* fid = spillEntry_.mutable_fid();
  if (shouldLocalizeSpillMapEntry_) {
    if (IsLocal(fid->cid())) fid->set_cid(kLocalCid);
    if (spillEntry_.has_backingbucketfid() && IsLocal(spillEntry_.backingbucketfid().cid())) {
      spillEntry_.mutable_backingbucketfid()->set_cid(kLocalCid);
    }
  }
  if (!uuid_.empty()) spillEntry_.set_uuid(uuid_.data(), uuid_.size());
  size_t smeSize = spillEntry_.ByteSizeLong();
  if (isSortedBucket_) {
    uint32_t fidCid = fid->cid();
    fid->set_cid(kLocalCid);
    if (spillEntry_.has_backingbucketfid() && spillEntry_.backingbucketfid().cid() == fidCid) {
      spillEntry_.mutable_backingbucketfid()->set_cid(kLocalCid);
    }
    smeSize = spillEntry_.ByteSizeLong();
    bloomOffset_ = static_cast<uint32_t>(keyIndexOffset_ + keyIndexSize_ + smeSize);
    spillEntry_.set_bloomoffset(static_cast<int32_t>(bloomOffset_));
  }
  if (addSpillHeader_) {
    // The file keeps 2016 bytes for the entry before the family data.
    if (smeSize > kSmeBufSize) {
      TRACE(DB, Err, "SpillWrite: spill map entry of %u bytes, above %u, for fid %u.%u.%u",
            static_cast<uint32_t>(smeSize), kSmeBufSize, spillFid_.cid(), spillFid_.cinum(),
            spillFid_.uniq());
      return E2BIG;
    }
    spillHdr_.magic = SpillHeaderMagic;
    spillHdr_.keyIndexLength = keyIndexSize_;
    spillHdr_.spillIndex = static_cast<uint8_t>(spillId_);
    spillHdr_.smeSize = static_cast<uint16_t>(smeSize);
    spillHdr_.unused = 0;
    spillHdr_.EncodeTo(shBuf_);
    spillEntry_.SerializeToArray(smeBuf_, static_cast<int>(smeSize));
    shIov_ = {shBuf_, SpillHeader::kSize};
    SetRegion(region, keyIndexOffset_ - SpillHeader::kSize, &shIov_, 1, SpillHeader::kSize);
    TRACE(DB, Debug, "SpillWrite Spill header fid %u.%u.%u off 0x%x, len %u", spillFid_.cid(),
          spillFid_.cinum(), spillFid_.uniq(), static_cast<uint32_t>(region->offset), region->len);
  }
  ldbTableWriter_.Init(&*ldbTable_, spillFid_, keyIndexOffset_, &idxHandle_);
  ldbWriterInitDone_ = true;
  ldbWriteDone_ = false;
  nextState_ = StateGetKeyIndex;
  return 0;
}

void SpillWriter::KeyIndexRegion(SpillWriteRegion* region) {
  if (ldbWriteDone_) {
    nextState_ = StateGetSpillMapEntry;
    TRACE(DB, Debug, "SpillWrite done writing keyindex fid %u.%u.%u", spillFid_.cid(),
          spillFid_.cinum(), spillFid_.uniq());
    return;
  }
  ldbTableWriter_.GetNextWriteRegion(region);
  ldbWriteDone_ = region->writeDone;
  region->needFlush = false;
  region->writeDone = false;
  TRACE(DB, Debug, "SpillWrite key index fid %u.%u.%u off 0x%x, len %u, padLen %u", spillFid_.cid(),
        spillFid_.cinum(), spillFid_.uniq(), static_cast<uint32_t>(region->offset), region->len,
        region->padLen);
}

void SpillWriter::MapEntryRegion(SpillWriteRegion* region) {
  if (addSpillHeader_) {
    smeIov_ = {smeBuf_, spillHdr_.smeSize};
    SetRegion(region, keyIndexOffset_ + keyIndexSize_, &smeIov_, 1, spillHdr_.smeSize);
    TRACE(DB, Debug, "SpillWrite SpillMapEntry fid %u.%u.%u off 0x%x, len %u, padLen %u",
          spillFid_.cid(), spillFid_.cinum(), spillFid_.uniq(),
          static_cast<uint32_t>(region->offset), region->len, region->padLen);
  }
  nextState_ = StateCreateBloomFilterInSortedBucket;
}

void SpillWriter::BloomRegion(SpillWriteRegion* region) {
  if (isSortedBucket_) {
    iblIov_ = {bloomBuf_, bloomLen_};
    SetRegion(region, bloomOffset_, &iblIov_, 1, bloomLen_);
    TRACE(DB, Debug, "BloomWrite: %u.%u.%u off 0x%x len %lu", spillFid_.cid(), spillFid_.cinum(),
          spillFid_.uniq(), bloomOffset_, static_cast<unsigned long>(bloomLen_));
  }
  region->needFlush = true;
  nextState_ = StateUpdateSpillMapEntry;
}

void SpillWriter::UpdateSpillMapEntry(SpillWriteRegion* region) {
  spillUsage_.numRows_ += spill_->NumKeys();
  spillUsage_.numRowsWithDelete_ += spill_->NumKeysWithDelete();
  if (spill_->IsBucketBacked()) {
    spillUsage_.numPhysicalBlocks_ += static_cast<int64_t>(spill_->BBPhysicalSize() / kBlockSize);
    spillUsage_.numLogicalBlocks_ += static_cast<int64_t>(spill_->BBLogicalSize() / kBlockSize);
  } else {
    spillUsage_.numLogicalBlocks_ +=
        static_cast<int64_t>(spill_->CCLogicalSizeDelta() / kBlockSize);
  }
  SpaceUsage* usage = spillEntry_.mutable_usage();
  usage->Clear();
  usage->set_numlogicalblocks(spillUsage_.numLogicalBlocks_);
  usage->set_numphysicalblocks(spillUsage_.numPhysicalBlocks_);
  usage->set_numrows(spillUsage_.numRows_);
  if (spillUsage_.hasValidRowsWithDelete_) {
    usage->set_numrowswithdelete(spillUsage_.numRowsWithDelete_);
  }
  if (spillUsage_.hasValidSegmentCount_) {
    usage->set_numremoteblocks(spillUsage_.numRemoteBlocks_);
    usage->set_numspills(spillUsage_.numSpills_);
    usage->set_numsegments(spillUsage_.numSegments_);
  }
  if (spill_->FmtVersion() > 0 && canSplitSpillMapEntry_ &&
      spillEntry_.ByteSizeLong() + kMapEntryBloomBytes > kMapEntrySplitLimit) {
    *spillEntryExtn_.mutable_fid() = spillFid_;
    if (shouldLocalizeSpillMapEntry_ && IsLocal(spillFid_.cid())) {
      spillEntryExtn_.mutable_fid()->set_cid(kLocalCid);
    }
    spillEntryExtn_.set_bloom(bloomBuf_, kMapEntryBloomBytes);
    spillEntryExtnValid_ = true;
    spillEntry_.clear_bloom();
    TRACE(DB, Debug, "splitting spillMapEntry %d spillFid %u.%u.%u size %d",
          static_cast<int>(spillId_), spillFid_.cid(), spillFid_.cinum(), spillFid_.uniq(),
          static_cast<int>(spillEntry_.ByteSizeLong()));
  } else {
    spillEntry_.set_bloom(bloomBuf_, kMapEntryBloomBytes);
  }
  region->writeDone = true;
}

int SpillWriter::GetNextWriteRegion(SpillWriteRegion* region) {
  TYRN_CHECK(nextState_ != StateUpdateSpillFid);
  region->Clear();
  state_ = nextState_;
  switch (state_) {
    case StateGetFamily:
      return NextFamilyRegion(region);
    case StateGetSpillHeader:
      return SpillHeaderRegion(region);
    case StateGetKeyIndex:
      KeyIndexRegion(region);
      return 0;
    case StateGetSpillMapEntry:
      MapEntryRegion(region);
      return 0;
    case StateCreateBloomFilterInSortedBucket:
      BloomRegion(region);
      return 0;
    case StateUpdateSpillMapEntry:
      UpdateSpillMapEntry(region);
      return 0;
    case StateUpdateSpillFid:
      break;
  }
  return 0;
}

const char* SpillWriter::GetState() const {
  switch (state_) {
    case StateUpdateSpillFid:
      return "StateUpdateSpillFid";
    case StateGetFamily:
      return "StateGetFamily";
    case StateGetSpillHeader:
      return "StateGetSpillHeader";
    case StateGetKeyIndex:
      return "StateGetKeyIndex";
    case StateGetSpillMapEntry:
      return "StateGetSpillMapEntry";
    case StateCreateBloomFilterInSortedBucket:
      return "StateCreateBloomFilterInSortedBucket";
    case StateUpdateSpillMapEntry:
      return "StateUpdateSpillMapEntry";
  }
  return "Invalid";
}

void SpillWriter::AddSpillUsageNumBlocks(uint64_t numLogicalBlocks, uint64_t numPhysicalBlocks) {
  spillUsage_.numLogicalBlocks_ += static_cast<int64_t>(numLogicalBlocks);
  spillUsage_.numPhysicalBlocks_ += static_cast<int64_t>(numPhysicalBlocks);
  spillMapUsageUpdated_ = true;
}

void SpillWriter::FreeMem() {
  ldbTable_.reset();
  ldbTableWriter_.FreeMem();
}

}  // namespace tyrn::fs
