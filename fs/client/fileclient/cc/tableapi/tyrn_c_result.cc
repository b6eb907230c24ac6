#include "fs/client/fileclient/cc/tableapi/tyrn_c_result.h"

#include <cerrno>
#include <cstring>

#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_RESULT_CC);

namespace {

// Room the parsed-row vectors start with.
constexpr size_t kParsedRowReserve = 10;

void ResetParsedRow(rowfmt::ParsedRow& row, const char* base) {
  for (auto* v :
       {&row.coff, &row.clen, &row.valoff, &row.isDelete, &row.isDeleteExact, &row.vallen}) {
    v->reserve(kParsedRowReserve);
  }
  row.ts.reserve(kParsedRowReserve);
  row.versions.reserve(kParsedRowReserve);
  row.Clear();
  row.baseAddr = base;
}

}  // namespace

TyrnCResult::TyrnCResult(const char* ns, size_t nsLength, const char* table, size_t tableLength,
                         const char* key, size_t keyLength, bool rowcol, bool json)
    : nsName(ns),
      nsLen(nsLength),
      tableName(table),
      tableLen(tableLength),
      rowKey(key),
      rowKeyLen(keyLength),
      isRowcolCF(rowcol),
      isJson(json) {
  decoder.Init(&rowfmt::RowColToParsedRow, false);
}

TyrnCResult::~TyrnCResult() {
  // Families first: a row-cell family reads the row buffer.
  columnFamilies.clear();
}

void TyrnCResult::copyRowBuffer(const char* bytes, size_t len) {
  ownedRowBuffer_.reset(new char[len]);
  if (len > 0) std::memcpy(ownedRowBuffer_.get(), bytes, len);
  rowBuffer = ownedRowBuffer_.get();
  rowBufferLen = len;
}

int TyrnCResult::extractResult(std::span<const char> payload, const GetResponse_Row& row) {
  uint64_t rowLen = 0;
  for (const FamilyValueIndex& v : row.values()) rowLen += v.length();
  if (row.offset() > payload.size() || rowLen > payload.size() - row.offset()) {
    TRACE(ApiCommon, Err, "Decoder failed");
    return -EPROTO;
  }
  const char* start = payload.data() + row.offset();
  if (isJson) {
    uint64_t offset = 0;
    for (const FamilyValueIndex& v : row.values()) {
      setCFInfoForJsonGet(v.id(), static_cast<int>(offset));
      offset += v.length();
    }
    setRowBuffer(start, rowLen);
    return 0;
  }
  rowfmt::ParsedRow parsed;
  ResetParsedRow(parsed, start);
  uint32_t valuePos = 0;
  uint64_t familyStart = 0;
  for (const FamilyValueIndex& v : row.values()) {
    const auto columnsBefore = static_cast<uint32_t>(parsed.coff.size());
    if (decoder.Decode(start + familyStart, v.length(), &parsed) != 0) {
      TRACE(ApiCommon, Err, "Decoder failed");
      return -EINVAL;
    }
    familyStart += v.length();
    setResultForGet(start, parsed, columnsBefore, &valuePos, v.id(),
                    static_cast<uint32_t>(parsed.coff.size()) - columnsBefore);
  }
  TRACE(ApiCommon, Debug, "ExtractResult: Got row with #cells %lld, #columns %lld",
        static_cast<int64_t>(parsed.ts.size()), static_cast<int64_t>(parsed.coff.size()));
  TRACE(ApiCommon, Debug, "cells: %d, columns: %d", static_cast<int>(parsed.ts.size()),
        static_cast<int>(parsed.coff.size()));
  return 0;
}

void TyrnCResult::setResultForGet(const char* rowStart, const rowfmt::ParsedRow& parsed,
                                  uint32_t firstColumn, uint32_t* valuePos, int familyId,
                                  uint32_t numColumns) {
  auto cf = std::make_unique<TyrnCColumnFamily>(nullptr, 0, familyId, true);
  uint32_t pos = *valuePos;
  for (uint32_t c = firstColumn; c < firstColumn + numColumns; c++) {
    const char* qual = rowStart + parsed.coff[c];
    for (int v = 0; v < parsed.versions[c]; v++, pos++) {
      cf->addCell(qual, parsed.clen[c], rowStart + parsed.valoff[pos], parsed.vallen[pos],
                  parsed.ts[pos], false);
    }
  }
  *valuePos = pos;
  columnFamilies.push_back(std::move(cf));
}

void TyrnCResult::setResult(const char* /*rowStart*/, const rowfmt::ParsedRow& parsed,
                            uint32_t firstColumn, uint32_t* valuePos, int familyId,
                            uint32_t numColumns) {
  uint64_t cells = 0;
  for (uint32_t c = firstColumn; c < firstColumn + numColumns; c++) cells += parsed.versions[c];
  auto cf =
      std::make_unique<TyrnCRowcolColumnFamily>(familyId, rowBuffer, static_cast<uint32_t>(cells));
  uint32_t pos = *valuePos;
  for (uint32_t c = firstColumn; c < firstColumn + numColumns; c++) {
    for (int v = 0; v < parsed.versions[c]; v++, pos++) {
      cf->addOffset(parsed.coff[c], parsed.clen[c], parsed.valoff[pos], parsed.vallen[pos],
                    parsed.ts[pos]);
    }
  }
  *valuePos = pos;
  columnFamilies.push_back(std::move(cf));
}

void TyrnCResult::setCFInfoForJsonGet(int familyId, int offset) {
  auto cf = std::make_unique<TyrnCColumnFamily>(nullptr, 0, familyId, false);
  cf->jsonOffset = offset;
  columnFamilies.push_back(std::move(cf));
}

int TyrnCResult::parseScannedRow(ScannedRow& row, rowfmt::ParsedRow& work, bool) {
  // What the row's families claim must lie within the row it came with.
  uint64_t familiesLen = 0;
  bool sound = row.families >= 0 && row.keyLength <= SIZE_MAX - row.rowLength &&
               (row.families == 0 || (row.fIds != nullptr && row.fLengths != nullptr)) &&
               (row.data != nullptr || row.keyLength + row.rowLength == 0);
  for (int i = 0; sound && i < row.families; i++) {
    sound = row.fLengths[i] >= 0;
    familiesLen += sound ? static_cast<uint64_t>(row.fLengths[i]) : 0;
  }
  if (!sound || familiesLen > row.rowLength) {
    TRACE(LibHdfsApi, Err, "Decoder failed");
    return -EPROTO;
  }
  copyRowBuffer(row.data, row.keyLength + row.rowLength);
  rowKey = rowBuffer;
  rowKeyLen = row.keyLength;
  // Offsets are taken against the scanned data, and hold in the copy.
  ResetParsedRow(work, row.data);
  uint32_t valuePos = 0;
  uint64_t familyStart = row.keyLength;
  int err = 0;
  for (int i = 0; i < row.families; i++) {
    const auto columnsBefore = static_cast<uint32_t>(work.coff.size());
    if (decoder.Decode(row.data + familyStart, row.fLengths[i], &work) != 0) {
      TRACE(LibHdfsApi, Err, "Decoder failed");
      err = -EINVAL;
      break;
    }
    familyStart += row.fLengths[i];
    setResult(row.data, work, columnsBefore, &valuePos, row.fIds[i],
              static_cast<uint32_t>(work.coff.size()) - columnsBefore);
  }
  if (err == 0) {
    TRACE(LibHdfsApi, Debug, "ExtractResult: Got row with #cells %lld, #columns %lld",
          static_cast<int64_t>(work.ts.size()), static_cast<int64_t>(work.coff.size()));
    TRACE(LibHdfsApi, Debug, "cells: %d, columns: %d", static_cast<int>(work.ts.size()),
          static_cast<int>(work.coff.size()));
  }
  ResetParsedRow(work, nullptr);
  return err;
}

int TyrnCResult::populateFamilyNames(FenClient* client, Inode* inode,
                                     std::map<int, SharedStringRef*>* names) {
  for (auto& cf : columnFamilies) {
    if (names != nullptr) {
      auto it = names->find(cf->id);
      if (it != names->end()) {
        cf->setFamily(it->second);
        continue;
      }
    }
    char* name = apiCommonGetFamilyName(client, inode, cf->id);
    if (name == nullptr) return ENOMEM;
    auto* ref = new SharedStringRef(name, std::strlen(name), false, true);
    cf->setFamily(ref);
    if (names != nullptr) {
      names->emplace(cf->id, ref);
    } else {
      ref->release();
    }
  }
  return 0;
}

void TyrnCResult::populateFamilyQualifierNames(const TyrnCRowConstraint& rc) {
  for (const auto& from : rc.columnFamilies) {
    const std::string_view name = from->name();
    auto cf = std::make_unique<TyrnCColumnFamily>(name.data(), name.size(), from->id, true);
    for (const auto& kv : from->kvs) cf->kvs.push_back(TyrnCKeyValue::QualifierCopy(*kv));
    columnFamilies.push_back(std::move(cf));
  }
}

uint64_t TyrnCResult::cellCount() const {
  uint64_t n = 0;
  for (const auto& cf : columnFamilies) n += cf->getCellCount();
  return n;
}

int TyrnCResult::extractResult(const AppendResponse& resp) {
  if (static_cast<uint64_t>(resp.newvalues_size()) != cellCount()) return EPROTO;
  int i = 0;
  for (auto& cf : columnFamilies) {
    for (auto& kv : static_cast<TyrnCColumnFamily&>(*cf).kvs) {
      kv->updateValue(resp.newvalues(i++));
      kv->ts = resp.timestamp();
    }
  }
  return 0;
}

int TyrnCResult::extractResult(const IncrementResponse& resp) {
  if (static_cast<uint64_t>(resp.cells_size()) != cellCount()) return EPROTO;
  int err = 0;
  int i = 0;
  for (size_t f = 0; f < columnFamilies.size(); f++) {
    bool failed = false;
    for (auto& kv : static_cast<TyrnCColumnFamily&>(*columnFamilies[f]).kvs) {
      const IncrementResponse_Cell& cell = resp.cells(i);
      if (cell.status() != 0) {
        TRACE(ApiCommon, Err, "Error in increment operation for cell %lld",
              static_cast<int64_t>(i));
        err = ServerStatus(cell.status());
        failed = true;
      }
      kv->longValueSet = true;
      kv->longValue = cell.newvalue();
      kv->ts = resp.timestamp();
      i++;
    }
    if (failed) {
      TRACE(ApiCommon, Err, "Error in increment operation for column family: %lld",
            static_cast<int64_t>(f));
    }
  }
  return err;
}

}  // namespace tyrn::fs
