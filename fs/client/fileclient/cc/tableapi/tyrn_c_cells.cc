#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_KV_H);

char* duplicateString(const char* str, size_t len) {
  if (str == nullptr) return nullptr;
  char* copy = new char[len + 1];
  std::memcpy(copy, str, len);
  copy[len] = '\0';
  return copy;
}

char* duplicateBuffer(const char* source, size_t length, size_t offset) {
  if (source == nullptr || length < offset) return nullptr;
  char* copy = new char[length];
  if (length > 0) std::memcpy(copy, source + offset, length);
  return copy;
}

void SharedStringRef::release() {
  if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

SharedStringRef::~SharedStringRef() {
  if (stringCopied || freeStringOnDestroy) delete[] str.data_;
  str = StringRef();
}

TyrnCKeyValue::TyrnCKeyValue(bool copy, const char* qual, size_t qualLen, const char* val,
                             size_t valLen, int64_t version, bool delColumn)
    : qualifier(copy && qual != nullptr ? duplicateBuffer(qual, qualLen, 0) : qual),
      qualLength(qualLen),
      value(copy && val != nullptr ? duplicateBuffer(val, valLen, 0) : val),
      valLength(valLen),
      ts(version),
      deleteColumn(delColumn),
      copyValue(copy) {}

std::unique_ptr<TyrnCKeyValue> TyrnCKeyValue::QualifierCopy(const TyrnCKeyValue& other) {
  return std::make_unique<TyrnCKeyValue>(true, other.qualifier, other.qualLength, nullptr, 0, 0,
                                         false);
}

TyrnCKeyValue::~TyrnCKeyValue() {
  if (copyValue) {
    delete[] qualifier;
    delete[] value;
  }
  qualifier = nullptr;
  value = nullptr;
}

void TyrnCKeyValue::updateValue(const std::string& newValue) {
  delete[] value;
  value = duplicateBuffer(newValue.data(), newValue.size(), 0);
  valLength = newValue.size();
}

bool sortKeyValueFunc(const TyrnCKeyValue* a, const TyrnCKeyValue* b) {
  const int c = StringRef(a->qualifier, a->qualLength).cmp(StringRef(b->qualifier, b->qualLength));
  if (c != 0) return c < 0;
  return a->ts > b->ts;
}

bool sortColumnFamilyFunc(const TyrnCColumnFamily* a, const TyrnCColumnFamily* b) {
  return a->id < b->id;
}

void SortAndMarkCells(TyrnCRowConstraint* rc) {
  auto& families = rc->columnFamilies;
  std::sort(families.begin(), families.end(),
            [](const auto& a, const auto& b) { return sortColumnFamilyFunc(a.get(), b.get()); });
  for (auto& cf : families) {
    auto& kvs = cf->kvs;
    std::sort(kvs.begin(), kvs.end(),
              [](const auto& a, const auto& b) { return sortKeyValueFunc(a.get(), b.get()); });
    for (size_t i = 0; i < kvs.size(); i++) {
      const StringRef q(kvs[i]->qualifier, kvs[i]->qualLength);
      const auto sameAs = [&q, &kvs](size_t j) {
        return StringRef(kvs[j]->qualifier, kvs[j]->qualLength).cmp(q) == 0;
      };
      kvs[i]->firstCell = i == 0 || !sameAs(i - 1);
      kvs[i]->lastCell = i + 1 == kvs.size() || !sameAs(i + 1);
    }
  }
}

namespace {

int EncodePut(const CellToEncode& cell, rowfmt::RowColEncoder* encoder) {
  int err = 0;
  if (cell.firstCell) err = encoder->PutColumn(cell.qualifier, cell.qualLength);
  if (err == 0) err = encoder->PutValue(cell.ts, cell.lastCell);
  if (err == 0) err = encoder->PutBinary(cell.value, cell.valLength);
  return err;
}

// A named column's marker, or a delete of the whole family at the version.
int EncodeDelete(const CellToEncode& cell, rowfmt::RowColEncoder* encoder, bool exact) {
  if (!exact && cell.qualLength == 0) return encoder->BuildRowDelete(cell.ts);
  int err = encoder->PutColumn(cell.qualifier, cell.qualLength);
  if (err == 0) err = encoder->PutValue(cell.ts, true);
  if (err == 0) err = exact ? encoder->PutDeleteExact() : encoder->PutDelete();
  return err;
}

}  // namespace

int EncodeCell(const CellToEncode& cell, int index, rowfmt::RowColEncoder* encoder,
               rowfmt::DBTimeRange* timeRange, char kind) {
  TRACE(ApiCommon, Debug,
        "index = %lld, firstCell = %lld, lastCell = %lld, timestamp = %lld, type = %lld",
        static_cast<int64_t>(index), static_cast<int64_t>(cell.firstCell),
        static_cast<int64_t>(cell.lastCell), cell.ts, static_cast<int64_t>(kind));
  if (timeRange != nullptr && cell.ts != rowfmt::kRowColDefaultVersion) {
    timeRange->mints_ = std::min(timeRange->mints_, cell.ts);
    timeRange->maxts_ = std::max(timeRange->maxts_, cell.ts);
  }
  int err = 0;
  switch (kind) {
    case 0:
    case 1:
    case 2:
      err = EncodePut(cell, encoder);
      if (err != 0) {
        TRACE(ApiCommon, Err, "Put row failed %lld type %lld", static_cast<int64_t>(err),
              static_cast<int64_t>(kind));
      }
      return err;
    case 20:
    case 25:
    case 28:
      err = EncodeDelete(cell, encoder, cell.deleteColumn);
      if (err != 0) {
        TRACE(ApiCommon, Err, "Delete failed %lld type %lld qual %lld del %lld",
              static_cast<int64_t>(err), static_cast<int64_t>(kind),
              static_cast<int64_t>(cell.qualLength), static_cast<int64_t>(cell.deleteColumn));
      }
      return err;
    case 24:
      err = EncodeDelete(cell, encoder, false);
      if (err != 0) {
        TRACE(ApiCommon, Err, "Delete async failed %lld type %lld qual %lld",
              static_cast<int64_t>(err), static_cast<int64_t>(kind),
              static_cast<int64_t>(cell.qualLength));
      }
      return err;
    default:
      return 0;
  }
}

}  // namespace tyrn::fs
