// TyrnCResult: one row as a C caller reads it, filled once from a get reply
// row, a scanned row, or the reply of an append or increment, then only
// read. Its layout is one of three:
//  - cell copies (get replies, appends, increments): TyrnCColumnFamily
//    families copying their cells;
//  - row-cell (isRowcolCF, scanned rows): TyrnCRowcolColumnFamily families
//    reading an owned copy of the row in place;
//  - JSON (isJson): families without cells; a family's part runs in the
//    referenced row buffer from its jsonOffset to the next family's.
// Names and key are referenced. A result is filled by one thread and then
// read by one caller at a time; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"

namespace tyrn::fs {

class TyrnCResult final : public ApiCommonResult {
 public:
  TyrnCResult(const char* ns, size_t nsLength, const char* table, size_t tableLength,
              const char* key, size_t keyLength, bool rowcol, bool json);
  ~TyrnCResult() override;
  TyrnCResult(const TyrnCResult&) = delete;
  TyrnCResult& operator=(const TyrnCResult&) = delete;

  // Fills a row-cell result (no row buffer yet) from a scanned row: 0, -71
  // when the families' lengths pass the row (nothing read), or -22 when a
  // family does not decode (the families before it stay).
  int parseScannedRow(ScannedRow& row, rowfmt::ParsedRow& work, bool isJson) override;
  int extractResult(const char*, const CompressedRow*) override { return 0; }
  // Fills a result that is not row-cell from a get reply row, whose offset
  // counts from the start of `payload`: 0, -71 when the row passes the
  // payload (nothing read), or -22 when a family does not decode.
  int extractResult(std::span<const char> payload, const GetResponse_Row& row);
  // The new values of an append, or the new counters of an increment, by
  // position, with the reply's time: 0, or 71 (nothing changed) when the
  // reply has another count than the cells. Cell-copy results only.
  int extractResult(const AppendResponse& resp);
  int extractResult(const IncrementResponse& resp);

  // Append one family of the parsed row's columns [firstColumn, firstColumn
  // + numColumns); *valuePos runs across the row's values.
  void setResultForGet(const char* rowStart, const rowfmt::ParsedRow& parsed, uint32_t firstColumn,
                       uint32_t* valuePos, int familyId, uint32_t numColumns);
  void setResult(const char* rowStart, const rowfmt::ParsedRow& parsed, uint32_t firstColumn,
                 uint32_t* valuePos, int familyId, uint32_t numColumns);
  void setCFInfoForJsonGet(int familyId, int offset);

  // Names every family, from `names` (may be null) when it holds the id,
  // else from the table's schema, recording new names in `names`. 0, or 12
  // when an id has no name.
  int populateFamilyNames(FenClient* client, Inode* inode, std::map<int, SharedStringRef*>* names);
  // Copies a mutation's families and cells' qualifiers into this empty
  // cell-copy result; the names reference the mutation's memory.
  void populateFamilyQualifierNames(const TyrnCRowConstraint& rc);
  uint64_t cellCount() const;

  // JSON results.
  const char* getRowBuffer() const { return rowBuffer; }
  void setRowBuffer(const char* bytes, size_t len) {
    rowBuffer = bytes;
    rowBufferLen = len;
  }
  // Row-cell results: an owned copy.
  void copyRowBuffer(const char* bytes, size_t len);

  const char* nsName;
  size_t nsLen;
  const char* tableName;
  size_t tableLen;
  const char* rowKey;
  size_t rowKeyLen;
  const char* rowBuffer = nullptr;
  size_t rowBufferLen = 0;
  std::vector<std::unique_ptr<TyrnColumnFamily>> columnFamilies;
  bool isRowcolCF;
  bool isJson;

 private:
  std::unique_ptr<char[]> ownedRowBuffer_;
};

}  // namespace tyrn::fs
