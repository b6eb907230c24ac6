#include <cerrno>
#include <cstring>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_CF_H);

namespace {

// Stores a field of a cell record: a fresh copy, freeing the one before,
// or a reference.
void StoreField(bool copy, const char*& field, const char* bytes, size_t len, bool terminate) {
  if (copy) {
    delete[] field;
    field = terminate ? duplicateString(bytes, len) : duplicateBuffer(bytes, len, 0);
  } else {
    field = bytes;
  }
}

bool SameBytes(const char* a, size_t aLen, const char* b, size_t bLen) {
  return aLen == bLen && (aLen == 0 || std::memcmp(a, b, aLen) == 0);
}

int IndexError(int index, uint32_t count) {
  TRACE(LibHdfsApi, Err, "Invalid index %d, only %d cells present", index, static_cast<int>(count));
  return ERANGE;
}

}  // namespace

TyrnColumnFamily::~TyrnColumnFamily() {
  family = nullptr;
  familyLength = 0;
  if (familyRef != nullptr) familyRef->release();
  familyRef = nullptr;
}

void TyrnColumnFamily::setFamily(SharedStringRef* ref) {
  ref->acquire();
  familyRef = ref;
}

std::string_view TyrnColumnFamily::name() const {
  if (family != nullptr) return {family, familyLength};
  if (familyRef != nullptr) return familyRef->str.view();
  return {};
}

void TyrnColumnFamily::fillCell(TyrnCCell* cell, const char* qual, size_t qualLen, const char* val,
                                size_t valLen, int64_t version) const {
  const std::string_view n = name();
  const bool copy = cell->doesCopyMem;
  StoreField(copy, cell->family, n.data(), n.size(), true);
  cell->familyLen = n.size();
  cell->familyId = id;
  StoreField(copy, cell->qualifier, qual, qualLen, false);
  cell->qualLen = qualLen;
  StoreField(copy, cell->value, val, valLen, false);
  cell->valLen = valLen;
  cell->ts = version;
}

int TyrnCColumnFamily::getCellAt(int index, TyrnCCell* cell) const {
  if (index < 0 || static_cast<size_t>(index) >= kvs.size()) {
    return IndexError(index, getCellCount());
  }
  const TyrnCKeyValue& kv = *kvs[index];
  fillCell(cell, kv.qualifier, kv.qualLength, kv.valueBytes(), kv.valueLength(), kv.ts);
  return 0;
}

int TyrnCColumnFamily::getCell(const char* qual, size_t qualLen, TyrnCCell* cell) const {
  for (size_t i = 0; i < kvs.size(); i++) {
    if (SameBytes(kvs[i]->qualifier, kvs[i]->qualLength, qual, qualLen)) {
      return getCellAt(static_cast<int>(i), cell);
    }
  }
  return ENOENT;
}

TyrnCKeyValue* TyrnCColumnFamily::addCell(const char* qual, size_t qualLen, const char* val,
                                          size_t valLen, int64_t version, bool deleteColumn) {
  kvs.push_back(std::make_unique<TyrnCKeyValue>(copyValues, qual, qualLen, val, valLen, version,
                                                deleteColumn));
  return kvs.back().get();
}

TyrnCRowcolColumnFamily::TyrnCRowcolColumnFamily(int familyId, const char* buffer, uint32_t cells)
    : TyrnColumnFamily(nullptr, 0, familyId),
      rowBuffer(buffer),
      colOff(new uint32_t[cells]),
      colLen(new uint32_t[cells]),
      valOff(new uint32_t[cells]),
      valLen(new uint32_t[cells]),
      ts(new int64_t[cells]),
      numCells(cells) {}

void TyrnCRowcolColumnFamily::addOffset(uint32_t cOff, uint32_t cLen, uint32_t vOff, uint32_t vLen,
                                        int64_t version) {
  colOff[curIndex] = cOff;
  colLen[curIndex] = cLen;
  valOff[curIndex] = vOff;
  valLen[curIndex] = vLen;
  ts[curIndex] = version;
  curIndex++;
}

int TyrnCRowcolColumnFamily::getCellAt(int index, TyrnCCell* cell) const {
  if (index < 0 || static_cast<uint32_t>(index) >= numCells) return IndexError(index, numCells);
  fillCell(cell, rowBuffer + colOff[index], colLen[index], rowBuffer + valOff[index], valLen[index],
           ts[index]);
  return 0;
}

int TyrnCRowcolColumnFamily::getCell(const char* qual, size_t qualLen, TyrnCCell* cell) const {
  for (uint32_t i = 0; i < numCells; i++) {
    if (SameBytes(rowBuffer + colOff[i], colLen[i], qual, qualLen)) {
      return getCellAt(static_cast<int>(i), cell);
    }
  }
  return ENOENT;
}

void TyrnCRowConstraint::encodeRowConstraintMsg(RowConstraint* msg, bool, bool) {
  if (setMaxVersions) msg->set_maxversions(numVersions);
  if (minStamp != kNoMinStamp) msg->set_mintimestamp(minStamp);
  if (maxStamp != kNoMaxStamp) msg->set_maxtimestamp(maxStamp);
  for (const auto& cf : columnFamilies) {
    Qualifier* q = msg->add_qualifiers();
    q->set_family(cf->id);
    for (const auto& kv : cf->kvs) q->add_qualifiers(kv->qualifier, kv->qualLength);
  }
}

TyrnCColumnFamily* TyrnCRowConstraint::findFamily(const char* name, size_t len) const {
  for (const auto& cf : columnFamilies) {
    const std::string_view n = cf->name();
    if (SameBytes(n.data(), n.size(), name, len)) return cf.get();
  }
  return nullptr;
}

TyrnCKeyValue* TyrnCRowConstraint::addCell(const char* family, size_t familyLen, const char* qual,
                                           size_t qualLen, const char* val, size_t valLen,
                                           int64_t version, bool deleteColumn) {
  TyrnCColumnFamily* cf = findFamily(family, familyLen);
  if (cf == nullptr) {
    columnFamilies.push_back(std::make_unique<TyrnCColumnFamily>(family, familyLen, 0, false));
    cf = columnFamilies.back().get();
  }
  return cf->addCell(qual, qualLen, val, valLen, version, deleteColumn);
}

uint64_t TyrnCRowConstraint::cellCount() const {
  uint64_t n = 0;
  for (const auto& cf : columnFamilies) n += cf->kvs.size();
  return n;
}

}  // namespace tyrn::fs
