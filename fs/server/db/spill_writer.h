// SpillWriter turns one finished Spill into the contents of a spill file,
// handing the caller one write region at a time; it does no I/O itself.
//
// A file of one spill, all integers little-endian:
//   0                 12-byte SpillHeader
//   12                the key index (index block, data blocks, empty block)
//   12 + key index    the serialised SpillMapEntry, at most 2016 bytes
//   next              sorted bucket only: the bloom filter
//   cfOffset          the family regions in the spill's family order, from
//                     512 KiB or the key-index part rounded up to 64 KiB;
//                     compressible regions start on a 64 KiB boundary
//
// Calling order: Init; UpdateSpillFid; GetNextWriteRegion until a region
// has writeDone, writing each region of non-zero length at its offset and,
// at needFlush, what was gathered (then AddSpillUsageNumBlocks); then
// GetSpillMapEntry and GetSpillMapEntryExtn; FreeMem. The spill stays
// unchanged until FreeMem: regions point into it. One thread.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <optional>

#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/table_spill.pb.h"
#include "fs/server/db/bloom.h"
#include "fs/server/db/ldb/format.h"
#include "fs/server/db/ldb/table_builder.h"
#include "fs/server/db/ldb/table_writer.h"

namespace tyrn::fs {

class FamilyInfoBuilder;
class Spill;
struct SpillWriteRegion;

inline constexpr uint32_t SpillHeaderMagic = 0x4C495053;  // "SPIL" in file order

struct SpillHeader {
  static constexpr uint32_t kSize = 12;

  uint32_t magic = SpillHeaderMagic;
  uint32_t keyIndexLength = 0;
  uint8_t spillIndex = 0;
  uint16_t smeSize = 0;
  uint8_t unused = 0;

  void EncodeTo(char* out) const;
};

// Counts of 8 KiB blocks and rows of one spill.
struct DBSpaceUsage {
  int64_t numLogicalBlocks_ = 0;
  int64_t numPhysicalBlocks_ = 0;
  int64_t numRows_ = 0;
  int64_t numRowsWithDelete_ = 0;
  int64_t numRemoteBlocks_ = 0;
  int64_t numSpills_ = 0;
  int64_t numSegments_ = 0;
  bool hasValidRowsWithDelete_ = false;
  bool hasValidSegmentCount_ = false;
  bool hasDeltaTimeRange_ = false;
  rowfmt::DBTimeRange timeRange_{INT64_MAX, INT64_MIN};
};

enum SpillWriterState {
  StateUpdateSpillFid = 0,
  StateGetFamily = 1,
  StateGetSpillHeader = 2,
  StateGetKeyIndex = 3,
  StateGetSpillMapEntry = 4,
  StateCreateBloomFilterInSortedBucket = 5,
  StateUpdateSpillMapEntry = 6,
};

class SpillWriter {
 public:
  static constexpr uint32_t kBlockSize = 8192;
  static constexpr uint32_t kKeyIndexArea = 512 * 1024;
  static constexpr uint32_t kRegionAlign = 64 * 1024;
  static constexpr uint32_t kSmeBufSize = 2016;
  static constexpr uint32_t kBloomBufSize = 524288;
  static constexpr uint32_t kMapEntryBloomBytes = 1000;
  static constexpr uint32_t kLocalCid = 0xFFFFFFFF;

  SpillWriter() = default;
  SpillWriter(const SpillWriter&) = delete;
  SpillWriter& operator=(const SpillWriter&) = delete;

  // Builds the key index and the bloom filter and fixes every position.
  // segFid, oldSpillFid and uuid may be null. *createNewSpill is false when
  // the spill is appended to oldSpillFid's file.
  void Init(Spill* spill, bool addSpillHeader, const FidMsg* segFid, uint32_t spillId,
            const FidMsg* oldSpillFid, uint32_t oldKeyIdxEnd, uint32_t oldCFEnd,
            FamilyInfoBuilder* familyInfoBuilder, bool canSplitSpillMapEntry,
            bool shouldLocalizeSpillMapEntry, bool isSortedBucket, const StringRef* uuid,
            bool* createNewSpill);
  // Names the file and starts the map entry; once, after Init.
  void UpdateSpillFid(const FidMsg& spillFid);
  // Fills region with the next piece; 0, or 2 (ENOENT) when a family with
  // data is gone from the schema, or 7 (E2BIG) when the map entry or the
  // family data does not fit the file's layout. After an error the spill
  // cannot be written.
  int GetNextWriteRegion(SpillWriteRegion* region);
  const char* GetState() const;
  void AddSpillUsageNumBlocks(uint64_t numLogicalBlocks, uint64_t numPhysicalBlocks);
  const SpillMapEntry* GetSpillMapEntry() const { return &spillEntry_; }
  // Null when the entry was not split.
  const SpillMapEntry* GetSpillMapEntryExtn() const {
    return spillEntryExtnValid_ ? &spillEntryExtn_ : nullptr;
  }
  // The header as written (its smeSize goes with the import request).
  const SpillHeader& GetSpillHeader() const { return spillHdr_; }
  uint32_t BloomLength() const { return bloomLen_; }
  int BloomBitsPerKey() const { return bloomBitsPerKey_; }
  void FreeMem();

 private:
  void SizeBloomFilter();
  void BuildKeyIndex();
  int NextFamilyRegion(SpillWriteRegion* region);
  int SpillHeaderRegion(SpillWriteRegion* region);
  void KeyIndexRegion(SpillWriteRegion* region);
  void MapEntryRegion(SpillWriteRegion* region);
  void BloomRegion(SpillWriteRegion* region);
  void UpdateSpillMapEntry(SpillWriteRegion* region);
  bool IsLocal(uint32_t cid) const;
  void SetRegion(SpillWriteRegion* region, uint64_t offset, iovec* iov, uint32_t numIov,
                 uint32_t len);

  std::optional<FidMsg> segFid_;
  uint32_t spillId_ = 0;
  FamilyInfoBuilder* familyInfoBuilder_ = nullptr;
  Spill* spill_ = nullptr;
  SpillWriterState state_ = StateUpdateSpillFid;
  SpillWriterState nextState_ = StateUpdateSpillFid;
  StringRef uuid_;
  FidMsg spillFid_;
  DBSpaceUsage spillUsage_;
  uint32_t familyIdx_ = 0;
  SpillHeader spillHdr_;
  uint32_t spillHdrSize_ = 0;
  bool addSpillHeader_ = false;
  bool spillEntryExtnValid_ = false;
  bool canSplitSpillMapEntry_ = false;
  bool spillMapUsageUpdated_ = false;
  bool ldbWriterInitDone_ = false;
  bool shouldLocalizeSpillMapEntry_ = false;
  SpillMapEntry spillEntry_;
  SpillMapEntry spillEntryExtn_;
  char bloomBuf_[kBloomBufSize];
  int bloomBitsPerKey_ = 0;
  BloomFilter bloom_;
  uint32_t bloomOffset_ = 0;
  uint32_t bloomLen_ = 0;
  iovec iblIov_ = {};
  uint32_t keyIndexOffset_ = 0;
  uint32_t keyIndexSize_ = 0;
  uint32_t keyIndexSizeWithHeader_ = 0;
  uint32_t cfOffset_ = 0;
  std::optional<LDBTableBuilder> ldbTable_;
  LDBTableWriter ldbTableWriter_;
  BlockHandle idxHandle_;
  bool ldbWriteDone_ = false;
  char smeBuf_[kSmeBufSize];
  char shBuf_[SpillHeader::kSize];
  iovec shIov_ = {};
  iovec smeIov_ = {};
  bool isSortedBucket_ = false;
};

}  // namespace tyrn::fs
