// BulkLoadSpill: the bulk loader's unit of work, one spill of rows for one
// tablet with what turns it into a file in the tablet's container. It is
// also the spill's view of the table's schema.
//
// Its rows lie below a key bound: the tablet's end key in a full load, the
// next partition start key (or the tablet's end) in an incremental one;
// empty means none. Per family it keeps the time range of the cells it was
// given, {INT64_MAX, INT64_MIN} while none gave a time.
//
// Life: made for the first row of a run; filled by the appending thread
// under the loader's lock; written (WriteToFile: file made, regions
// written, flushing started) and closed (FlushFile) by a worker; then
// imported, split, written again after a tablet refresh, or freed. One
// thread at a time. The rows stay in memory after a write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/table_import.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "fs/server/db/family_info.h"
#include "fs/server/db/spill.h"
#include "fs/server/db/spill_writer.h"

namespace tyrn::fs {

class BulkLoader;
class FenClient;
class FixedIOVWriter;
class Inode;
class TabletEntry;
struct BulkLoadRow;

class BulkLoadSpill final : public TableSchemaBase {
 public:
  // A run is written in pieces of at most this many bytes, each starting on
  // a 64 KiB boundary.
  static constexpr uint64_t kMaxWritePiece = uint64_t{1} << 30;
  static constexpr uint32_t kRunChunkSize = 8192;

  // `entry` is the tablet that holds `key`, the first key of the spill.
  BulkLoadSpill(BulkLoader* loader, Inode* table, FenClient* client, const TabletEntry& entry,
                const StringRef& key);
  ~BulkLoadSpill() override;
  BulkLoadSpill(const BulkLoadSpill&) = delete;
  BulkLoadSpill& operator=(const BulkLoadSpill&) = delete;

  // Adds one row whose families the loader checked.
  void AppendRow(const BulkLoadRow* row);
  // Whether `key` lies below the bound.
  bool IsKeyInSpill(const StringRef& key) const;
  uint64_t Size() const { return spill_ ? spill_->Size() : 0; }
  const FidMsg& GetTabletFid() const { return tabletFid_; }
  const FidMsg& GetSpillFid() const { return spillFid_; }
  FamilyInfoBuilder* GetFamilyInfoBuilder() { return &familyInfoBuilder_; }
  // Widens each family's range by the source's.
  void UpdateTimeRangeInfo(FamilyInfoBuilder* source);
  bool IsIncrBLSpill() const;
  Spill* spill() const { return spill_.get(); }
  const std::string& maxAllowedKey() const { return maxAllowedKey_; }
  uint32_t totalNumLogicalBlocks() const { return totalNumLogicalBlocks_; }

  // ---- TableSchemaBase ----
  // The family's schema from the table's cache, loaded once more on a
  // miss; null when the table has no such family.
  const SchemaFamily* FindFamily(int familyId) const override;
  bool ClientCompression() const override { return false; }

  // Makes a new file in the tablet's container, writes the spill into it
  // and starts flushing; 0 or the error.
  uint32_t WriteToFile();
  uint32_t ReWriteToFile() { return WriteToFile(); }
  // Closes the open file with a flush; 0 or the close error (0 with no
  // open file).
  uint32_t FlushFile();
  // Frees the rows and closes the file if open.
  void ReleaseMem();

  // ---- Import (spill_import.cc) ----
  void AddSpillImportInfo(ImportSegment* seg) const;
  void AddBucketImportInfo(ImportBucketRequest* req) const;
  // Points the spill at the tablet that now holds its first key; 0 or the
  // lookup's error.
  uint32_t RefreshTablet();
  // 116 when the tablet of the first key is still the spill's; 0 when it
  // changed (the spill then names it); or the lookup's error.
  uint32_t CheckStale();

  BulkLoadSpill* next_ = nullptr;
  bool isFirstSpill_ = false;

 private:
  void ComputeBound(const TabletEntry& entry, const StringRef& key);
  uint32_t CreateAndOpen();
  uint32_t WriteRegions();
  // Writes the pending run; 0 or the error. `causeOffset` is the offset of
  // the region that made it go, for traces.
  uint32_t WriteRun(FixedIOVWriter* run, uint64_t start, const SpillWriteRegion& flags,
                    bool flushing, uint64_t causeOffset, uint64_t* blocks);
  void CloseQuietly();
  // Traces `fmt`, a literal naming the error's text, the error, the spill
  // file and the tablet, at ERROR.
  void TraceFileError(const char* fmt, int err) const;

  std::unique_ptr<Spill> spill_;
  Inode* table_;
  FenClient* client_;
  BulkLoader* bulkLoader_;
  FidMsg tabletFid_;
  FidMsg spillFid_;
  Inode* spillInode_ = nullptr;
  std::string maxAllowedKey_;
  mutable SchemaFamily schemaFamily_;
  std::unique_ptr<SpillWriter> spillWriter_;
  uint32_t totalNumLogicalBlocks_ = 0;
  FamilyInfoBuilder familyInfoBuilder_;
};

// Unsigned bytes, a proper prefix first: -1, 0 or 1.
int CompareKeys(const StringRef& a, const StringRef& b);

}  // namespace tyrn::fs
