// The building blocks of the C table objects: a cell (TyrnCKeyValue), the
// column families that hold cells or read a scanned row in place, the
// shared family-name string, the cell record through which callers read one
// cell (TyrnCCell), and the row constraint (TyrnCRowConstraint) that holds
// an operation's families with its time range and version limit.
//
// Cells reference the caller's qualifier and value unless their family
// copies values. The blocks hold no locks: each belongs to one operation
// object, used by one thread at a time. Only SharedStringRef is shared (by
// the results of one scan) and counts atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

// A new array of len + 1 bytes: the first len bytes of str and a zero;
// null for a null str.
char* duplicateString(const char* str, size_t len);
// A new array of `length` bytes copied from source + offset; null for a null
// source or a length below the offset.
char* duplicateBuffer(const char* source, size_t length, size_t offset);

// A family name shared by several families. Created holding one count for
// its creator; the release that brings the count to zero frees the string
// (when copied or marked for freeing) and the record.
struct SharedStringRef {
  SharedStringRef(const char* s, size_t len, bool copied, bool freeOnDestroy)
      : str(s, len), stringCopied(copied), freeStringOnDestroy(freeOnDestroy) {}

  // Requires a count held by the caller.
  void acquire() { refCount.fetch_add(1, std::memory_order_relaxed); }
  void release();

  StringRef str;
  std::atomic<uint32_t> refCount{1};
  bool stringCopied;
  bool freeStringOnDestroy;

 private:
  ~SharedStringRef();
};

// One cell as a caller reads it. With doesCopyMem false the accessors store
// references valid while the result lives; with it true they store fresh
// arrays (delete[]), freeing what the record held before, and the record's
// owner frees the last ones. A copying record starts with null pointers.
struct TyrnCCell {
  const char* row = nullptr;
  size_t rowLen = 0;
  const char* family = nullptr;
  size_t familyLen = 0;
  const char* qualifier = nullptr;
  size_t qualLen = 0;
  const char* value = nullptr;
  size_t valLen = 0;
  int familyId = 0;
  int64_t ts = 0;
  bool doesCopyMem = false;
};

// What the cell encoder needs of one cell: the Java cells have the same
// shape over their own memory.
struct CellToEncode {
  const char* qualifier = nullptr;
  size_t qualLength = 0;
  const char* value = nullptr;
  size_t valLength = 0;
  int64_t ts = 0;
  bool firstCell = true;
  bool lastCell = true;
  bool deleteColumn = false;
};

// Encodes one cell for a mutation of `kind`: puts (0, 1, 2) write the value,
// deletes (20, 25, 28; 24 without exact versions) their markers or a delete
// of the whole family for an empty qualifier, other kinds nothing.
// `timeRange` (may be null) widens to the cell's version unless that is the
// default version. `index` is for traces. 0 or the encoder's error.
int EncodeCell(const CellToEncode& cell, int index, rowfmt::RowColEncoder* encoder,
               rowfmt::DBTimeRange* timeRange, char kind);

class TyrnCKeyValue final : public ApiCommonKeyValue {
 public:
  // A cell over (copy: a copy of) the qualifier and value.
  TyrnCKeyValue(bool copy, const char* qual, size_t qualLen, const char* val, size_t valLen,
                int64_t ts, bool deleteColumn);
  // A copy of other's qualifier without value or version, for the result of
  // an append or increment.
  static std::unique_ptr<TyrnCKeyValue> QualifierCopy(const TyrnCKeyValue& other);
  ~TyrnCKeyValue() override;
  TyrnCKeyValue(const TyrnCKeyValue&) = delete;
  TyrnCKeyValue& operator=(const TyrnCKeyValue&) = delete;

  // Requires copyValue.
  void updateValue(const std::string& newValue) override;
  // The value's bytes: the 8 bytes of longValue when set.
  const char* valueBytes() const {
    return longValueSet ? reinterpret_cast<const char*>(&longValue) : value;
  }
  size_t valueLength() const { return longValueSet ? sizeof(longValue) : valLength; }
  CellToEncode toEncode() const {
    return {qualifier, qualLength, valueBytes(), valueLength(),
            ts,        firstCell,  lastCell,     deleteColumn};
  }
  int readKeyValue(int index, rowfmt::RowColEncoder* encoder, rowfmt::DBTimeRange* timeRange,
                   char kind) const {
    return EncodeCell(toEncode(), index, encoder, timeRange, kind);
  }

  const char* qualifier = nullptr;
  size_t qualLength = 0;
  const char* value = nullptr;
  size_t valLength = 0;
  int64_t longValue = 0;
  bool longValueSet = false;
  int64_t ts = 0;
  bool firstCell = true;
  bool lastCell = true;
  bool deleteColumn = false;
  bool copyValue = false;
};

// Cells before others: qualifiers by unsigned bytes, a prefix first; equal
// qualifiers newest version first.
bool sortKeyValueFunc(const TyrnCKeyValue* a, const TyrnCKeyValue* b);

class TyrnColumnFamily {
 public:
  TyrnColumnFamily(const char* name, size_t nameLen, int familyId)
      : family(name), familyLength(nameLen), id(familyId) {}
  virtual ~TyrnColumnFamily();
  TyrnColumnFamily(const TyrnColumnFamily&) = delete;
  TyrnColumnFamily& operator=(const TyrnColumnFamily&) = delete;

  virtual uint32_t getCellCount() const = 0;
  // 0, or 34 (traced) for an index outside the cells; the record is then
  // unchanged. Leaves row and rowLen to the caller.
  virtual int getCellAt(int index, TyrnCCell* cell) const = 0;
  // The first cell with these qualifier bytes: 0, or 2 when none.
  virtual int getCell(const char* qual, size_t qualLen, TyrnCCell* cell) const = 0;

  int getFamilyId() const { return id; }
  // Requires no name reference yet; takes a count on `ref`.
  void setFamily(SharedStringRef* ref);
  // `family` when set, else the shared name.
  std::string_view name() const;

  const char* family;
  size_t familyLength;
  int id;
  SharedStringRef* familyRef = nullptr;

 protected:
  // Fills the record with this family's name and id and the given bytes.
  void fillCell(TyrnCCell* cell, const char* qual, size_t qualLen, const char* val, size_t valLen,
                int64_t ts) const;
};

// A family of cell objects.
class TyrnCColumnFamily final : public TyrnColumnFamily {
 public:
  TyrnCColumnFamily(const char* name, size_t nameLen, int familyId, bool copy)
      : TyrnColumnFamily(name, nameLen, familyId), copyValues(copy) {}

  uint32_t getCellCount() const override { return static_cast<uint32_t>(kvs.size()); }
  int getCellAt(int index, TyrnCCell* cell) const override;
  int getCell(const char* qual, size_t qualLen, TyrnCCell* cell) const override;
  // Requires index below the cell count.
  TyrnCKeyValue* getKeyValue(size_t index) const { return kvs[index].get(); }
  // A new cell in this family's copy mode.
  TyrnCKeyValue* addCell(const char* qual, size_t qualLen, const char* val, size_t valLen,
                         int64_t ts, bool deleteColumn);

  std::vector<std::unique_ptr<TyrnCKeyValue>> kvs;
  bool copyValues;
  // Where this family's JSON part starts in a JSON result's row buffer.
  int jsonOffset = -1;
  // A JSON put's pre-encoded part of this family.
  const char* jsonData = nullptr;
  uint32_t jsonSize = 0;
};

// Families before others by ascending id; both ids resolved (non-zero).
bool sortColumnFamilyFunc(const TyrnCColumnFamily* a, const TyrnCColumnFamily* b);

// A family of a scanned row, read in place from the result's row buffer.
class TyrnCRowcolColumnFamily final : public TyrnColumnFamily {
 public:
  TyrnCRowcolColumnFamily(int familyId, const char* buffer, uint32_t cells);

  uint32_t getCellCount() const override { return numCells; }
  int getCellAt(int index, TyrnCCell* cell) const override;
  int getCell(const char* qual, size_t qualLen, TyrnCCell* cell) const override;
  // Fills the next entry; requires curIndex below numCells.
  void addOffset(uint32_t cOff, uint32_t cLen, uint32_t vOff, uint32_t vLen, int64_t version);

  const char* rowBuffer;
  std::unique_ptr<uint32_t[]> colOff;
  std::unique_ptr<uint32_t[]> colLen;
  std::unique_ptr<uint32_t[]> valOff;
  std::unique_ptr<uint32_t[]> valLen;
  std::unique_ptr<int64_t[]> ts;
  uint32_t numCells;
  uint32_t curIndex = 0;
};

// The families, columns, versions and time range an operation reads, or the
// cells a mutation writes.
class TyrnCRowConstraint final : public ApiCommonRowConstraint {
 public:
  static constexpr int64_t kNoMinStamp = INT64_MIN + 1;
  static constexpr int64_t kNoMaxStamp = INT64_MAX;

  TyrnCRowConstraint() : ApiCommonRowConstraint(false) {}

  // Versions when setMaxVersions, time bounds other than the defaults, and
  // per family in order its id and its cells' qualifiers. The flags are not
  // used.
  void encodeRowConstraintMsg(RowConstraint* msg, bool isJson, bool isStream) override;

  // The family of these name bytes, or null.
  TyrnCColumnFamily* findFamily(const char* name, size_t len) const;
  // Appends a cell to the family of that name, made (referencing the name,
  // id 0, not copying) when missing.
  TyrnCKeyValue* addCell(const char* family, size_t familyLen, const char* qual, size_t qualLen,
                         const char* val, size_t valLen, int64_t ts, bool deleteColumn);
  // Cells of all families.
  uint64_t cellCount() const;

  std::vector<std::unique_ptr<TyrnCColumnFamily>> columnFamilies;
  int64_t minStamp = kNoMinStamp;
  int64_t maxStamp = kNoMaxStamp;
  int numVersions = 0;
};

// Orders the families by id and each family's cells, then marks every run of
// cells with equal qualifiers: firstCell on its first cell only, lastCell on
// its last only. Requires resolved family ids.
void SortAndMarkCells(TyrnCRowConstraint* rc);

}  // namespace tyrn::fs
