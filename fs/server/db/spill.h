// Spill: the in-memory form of one sorted run of rows for one tablet, fed
// in strictly increasing key order. For each row it builds a key entry that
// says, per column family value, where the value lives: inline in the entry
// (at most 160 bytes a row) or at an offset in the family's data stream.
// The entry list, the family streams and the counters are what SpillWriter
// turns into a spill file.
//
// Version-2 key entry: the SpillKeyEntryDesc head, the inline area, then a
// uint32 length per value with a row index and those blobs, then, once the
// spill has row meta information, a uint32 length per value and those
// blobs. Version 0: a serialised SpillKeyEntry.
//
// Per row: StartRow, any number of AddData (or AddDataPointer), FinishRow.
// At most 64 non-empty values a row, each of one of the spill's families:
// the caller checks both. One thread at a time. The writer's regions point
// into the arena and the streams, so a spill stays unchanged until its file
// is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/table_spill.pb.h"
#include "fs/server/common/fixed_iov_writer.h"
#include "fs/server/db/spill_key_entry.h"

namespace tyrn::fs {

class SchemaFamily;
namespace rowfmt {
class RowIndexInfo;
}

// Whether a JSON spill records each value's row meta information. On; the
// library never turns it off.
extern bool dbRowMetaInfoEnabled;

// How a spill sees its table's schema.
class TableSchemaBase {
 public:
  // Null when the table has no such family.
  virtual const SchemaFamily* FindFamily(int familyId) const = 0;
  // True when the client compresses row data itself.
  virtual bool ClientCompression() const = 0;
  virtual ~TableSchemaBase() = default;
};

class Spill {
 public:
  static constexpr uint32_t kInlineBufferSize = 160;
  static constexpr uint32_t kAutoInlineMaxValue = 32;
  static constexpr uint32_t kDataChunkSize = 8192;
  static constexpr uint32_t kBlobChunkSize = 512;
  static constexpr int kRowIndexRestartInterval = 5;

  struct IdxEntry {
    StringRef key;   // copied into the arena, a zero byte after it
    StringRef data;  // the finished key entry
    IdxEntry* next;
  };

  struct FamilyWriter {
    int id = 0;
    int autoInlineOff = -1;          // of the held-aside value in autoInlineBuffer_
    size_t bstartOffset = 0;         // bucket-backed: bucket offset of the first value
    size_t sz = 0;                   // bytes of values added, or their span in the bucket
    FixedIOVWriter fiov;             // the family's data stream
    FixedIOVWriter rowIndexFiov;     // the current row's row-index blob
    FixedIOVWriter rowMetaInfoFiov;  // the current row's meta information
  };

  // familyIds: the table's families, in the order their regions are
  // written. backingBucketFid, when given, makes the spill bucket-backed.
  // The schema must outlive the spill.
  Spill(const int* familyIds, int nFamilies, const TableSchemaBase* schema,
        bool spillV2FormatEnabled, const FidMsg* backingBucketFid, bool isJson);
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  void StartRow(const StringRef& key);
  // Also raises the spill's highest stream sequence number to seq.
  void StartRow(const StringRef& key, int64_t seq);
  // Empty data is ignored. rowIdx may be null.
  void AddData(int familyId, const StringRef& data, const rowfmt::RowIndexInfo* rowIdx);
  // A value that already lies in the backing bucket.
  void AddDataPointer(int familyId, uint32_t bucketOff, uint64_t dataSize);
  // A row without values is dropped.
  void FinishRow(const rowfmt::RowMeta& meta);

  size_t Size() const { return totCFSize_ + totKeySize_; }
  size_t CFSize() const { return totCFSize_; }
  // Of the first and last finished rows; empty when there is none.
  StringRef FirstKey() const { return firstEntry_ ? firstEntry_->key : StringRef(); }
  StringRef LastKey() const { return lastEntry_ ? lastEntry_->key : StringRef(); }
  int NumKeys() const { return nKeys_; }
  int NumKeysWithDelete() const { return nKeysWithDelete_; }
  const IdxEntry* FirstEntry() const { return firstEntry_; }
  const IdxEntry* LastEntry() const { return lastEntry_; }
  int FmtVersion() const { return fmtVersion_; }
  int NumFamilies() const { return static_cast<int>(families_.size()); }
  FamilyWriter* Family(int index) { return &families_[index]; }
  const FamilyWriter* Family(int index) const { return &families_[index]; }
  // The writer of a family id, or null.
  const FamilyWriter* FindFamilyWriter(int familyId) const;
  const TableSchemaBase* Schema() const { return schema_; }
  bool IsBucketBacked() const { return isBucketBackedSpill_; }
  const FidMsg& BackingBucketFid() const { return backingBucketFid_; }
  int64_t MaxVardelSeq() const { return maxVardelSeq_; }
  bool HasRowMetaInfo() const { return hasRowMetaInfo_; }
  uint64_t BaseTime() const { return baseTime_; }
  uint64_t BBPhysicalSize() const { return bbPhysicalSize_; }
  uint64_t BBLogicalSize() const { return bbLogicalSize_; }
  uint64_t CCLogicalSizeDelta() const { return ccLogicalSizeDelta_; }
  void SetBackingBucketSizes(uint64_t physical, uint64_t logical) {
    bbPhysicalSize_ = physical;
    bbLogicalSize_ = logical;
  }
  void SetLogicalSizeDelta(uint64_t delta) { ccLogicalSizeDelta_ = delta; }

 private:
  FamilyWriter* FindWriter(int familyId);
  void AbandonRow();
  // Appends a value to the descriptor; its index, or -1 when the row is full.
  int AppendValue(int familyId, uint32_t length);
  void WriteToStream(FamilyWriter* fw, uint32_t valueIdx, const char* bytes, uint32_t n);
  void WriteInline(uint32_t valueIdx, const char* bytes, uint32_t n);
  bool SerializeRowIndex(FamilyWriter* fw, const rowfmt::RowIndexInfo* rowIdx);
  void AddRowMetaInfo(FamilyWriter* fw, const RowIndexHeader& rih);
  void PlaceHeldAsideValues();
  void PrepareKeyEntryV0();
  void PrepareKeyEntryV2();

  Arena arena_;
  IdxEntry* firstEntry_ = nullptr;
  IdxEntry* lastEntry_ = nullptr;
  int nKeys_ = 0;
  int nKeysWithDelete_ = 0;
  size_t totCFSize_ = 0;
  size_t totKeySize_ = 0;
  std::vector<FamilyWriter> families_;
  IdxEntry* curEntry_ = nullptr;
  SpillKeyEntryDesc curEntryData_;
  SpillKeyEntry v0EntryData_;
  char inlineBuffer_[kInlineBufferSize];
  uint32_t inlineBufferLen_ = 0;
  char autoInlineBuffer_[kInlineBufferSize];
  uint32_t autoInlineBufferLen_ = 0;
  const TableSchemaBase* schema_;
  uint64_t inMemMask_ = 0;
  int fmtVersion_;
  FidMsg backingBucketFid_;
  bool isBucketBackedSpill_ = false;
  uint64_t bbPhysicalSize_ = 0;
  uint64_t bbLogicalSize_ = 0;
  uint64_t ccLogicalSizeDelta_ = 0;
  int64_t maxVardelSeq_ = 0;
  bool hasRowMetaInfo_ = false;
  uint64_t baseTime_;
  bool isJson_;
};

}  // namespace tyrn::fs
