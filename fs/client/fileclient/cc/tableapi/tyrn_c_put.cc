#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_COMMON_CC);

namespace {

// Bytes a cell's version counts in the row size.
constexpr uint64_t kVersionBytes = 8;

int ClampToInt(uint64_t n) { return static_cast<int>(std::min<uint64_t>(n, INT32_MAX)); }

}  // namespace

TyrnCMutation::TyrnCMutation(const char* table, size_t tableLength, const char* ns, size_t nsLength,
                             char kind)
    : tableName(table), tableLen(tableLength), nsName(ns), nsLen(nsLength), type(kind) {}

int TyrnCPut::setRow(const char* rowKey, size_t length) {
  key = StringRef(rowKey, length);
  return 0;
}

void TyrnCPut::addCell(const char* family, size_t familyLength, const char* qual, size_t qualLength,
                       const char* val, size_t valLength, int64_t ts, bool deleteColumn) {
  rc->addCell(family, familyLength, qual, qualLength, val, valLength, ts, deleteColumn);
}

void TyrnCPut::addCell(const TyrnCCell* cell) {
  rc->addCell(cell->family, cell->familyLen, cell->qualifier, cell->qualLen, cell->value,
              cell->valLen, cell->ts, false);
}

int TyrnCPut::getNumCells() {
  if (isJson) return getNumFamilies();
  return ClampToInt(rc->cellCount());
}

int TyrnCPut::getRowSize() {
  if (arow != nullptr) return ClampToInt(arow->crow != nullptr ? arow->crow->payloadlength() : 0);
  if (rowSize != 0) return rowSize;
  uint64_t size = key.size();
  for (const auto& cf : rc->columnFamilies) {
    if (isJson) {
      size += cf->jsonSize;
      continue;
    }
    for (const auto& kv : cf->kvs) size += kv->qualLength + kv->valueLength() + kVersionBytes;
  }
  rowSize = ClampToInt(size);
  return rowSize;
}

void TyrnCPut::getKey(StringRef* out) {
  out->data_ = duplicateString(key.data(), key.size());
  out->size_ = key.size();
}

int TyrnCPut::encodeFamily(TyrnCColumnFamily* cf, rowfmt::RowColEncoder* encoder,
                           rowfmt::DBTimeRange* timeRange, int* cellPos) {
  const char kind = getType();
  encoder->Reset();
  for (size_t i = 0; i < cf->kvs.size(); i++) {
    const int err = cf->kvs[i]->readKeyValue((*cellPos)++, encoder, timeRange, kind);
    if (err != 0) {
      const std::string_view name = cf->name();
      TRACE(ApiCommon, Err, "Encoding cf: %s failed %d at %d\n", name, err, static_cast<int>(i));
      return err;
    }
  }
  return 0;
}

int TyrnCPut::encodeRow(CompressedRow* crow, BulkLoadRow* brow, rowfmt::RowColEncoder* encoder,
                        size_t start, size_t* counter, bool) {
  int cellPos = 0;
  for (const auto& cf : rc->columnFamilies) {
    if (isJson) {
      // JSON rows travel only in a compressed row; a bulk-load row cannot carry them.
      if (crow == nullptr) return EINVAL;
      FamilyValueIndex* entry = crow->add_families();
      entry->set_id(cf->id);
      if (cf->jsonData != nullptr) {
        const int err = encoder->CopyEncodedBuffer(cf->jsonData, cf->jsonSize);
        if (err != 0) return err;
      }
      entry->set_length(static_cast<uint32_t>(*counter - start));
      start = *counter;
      continue;
    }
    FamilyValueIndex* entry = nullptr;
    BulkLoadRow::FamilyInfo* info = nullptr;
    if (crow != nullptr) {
      entry = crow->add_families();
      entry->set_id(cf->id);
    } else {
      info = brow->AddFamily();
      if (info == nullptr) {
        TRACE(ApiCommon, Err, "Bulk-load row of more than %d families refused",
              BulkLoadRow::kMaxFamilies);
        return EINVAL;
      }
      info->id = cf->id;
    }
    const int err =
        encodeFamily(cf.get(), encoder, info != nullptr ? &info->timeRange : nullptr, &cellPos);
    if (err != 0) return err;
    if (entry != nullptr) {
      entry->set_length(static_cast<uint32_t>(*counter - start));
    } else {
      info->len = static_cast<int>(*counter - start);
    }
    start = *counter;
  }
  return 0;
}

int TyrnCPut::encodeRow(rowfmt::RowColEncoder* encoder, TempBuf* buf, CheckAndPutRequest* req,
                        bool) {
  int cellPos = 0;
  size_t before = buf->off;
  for (const auto& cf : rc->columnFamilies) {
    const int err = encodeFamily(cf.get(), encoder, nullptr, &cellPos);
    if (err != 0) return err;
    if (buf->status() != 0) return buf->status();
    FamilyValueIndex* entry = req->add_putfamilies();
    entry->set_id(cf->id);
    entry->set_length(static_cast<uint32_t>(buf->off - before));
    before = buf->off;
  }
  return 0;
}

int TyrnCPut::readKeyValues(RowConstraint* rowConstraint, AppendRequest* req, bool) {
  for (const auto& cf : rc->columnFamilies) {
    Qualifier* q = rowConstraint->add_qualifiers();
    q->set_family(cf->id);
    for (const auto& kv : cf->kvs) {
      q->add_qualifiers(kv->qualifier, kv->qualLength);
      req->add_values(kv->valueBytes(), kv->valueLength());
    }
  }
  return 0;
}

void TyrnCPut::callBack(int status) {
  // Each put's successor is read before its callback, which may destroy it.
  for (TyrnCPut* put = this; put != nullptr;) {
    if (put->runCb != nullptr) {
      size_t n = 1;
      TyrnCPut* last = put;
      for (; last->next != nullptr && last->next->runCb == put->runCb; last = last->next) n++;
      TyrnCPut* successor = last->next;
      put->runCb(status, put, n);
      put = successor;
      continue;
    }
    TyrnCPut* successor = put->next;
    if (put->tydbCb != nullptr) put->tydbCb(status, put->cbParam);
    put = successor;
  }
}

void TyrnCPut::gatewayCallback(int status) {
  if (arow != nullptr && arow->cb != nullptr) arow->cb(arow->cbarg, status);
}

ApiCommonKeyValue* TyrnCPut::getKeyValue(int index) {
  if (index < 0) {
    TRACE(ApiCommon, Err, "Incorrect index %d", index);
    return nullptr;
  }
  size_t i = static_cast<size_t>(index);
  for (const auto& cf : rc->columnFamilies) {
    if (i < cf->kvs.size()) return cf->kvs[i].get();
    i -= cf->kvs.size();
  }
  return nullptr;
}

int TyrnCPut::processResponse(AppendResponse* resp) {
  if (!needResult) return 0;
  if (static_cast<uint64_t>(resp->newvalues_size()) != rc->cellCount()) {
    TRACE(ApiCommon, Err, "Append reply has %lld values for %lld cells",
          static_cast<int64_t>(resp->newvalues_size()), static_cast<int64_t>(rc->cellCount()));
    return EPROTO;
  }
  if (result == nullptr) {
    result =
        new TyrnCResult(nsName, nsLen, tableName, tableLen, key.data(), key.size(), false, false);
    result->populateFamilyQualifierNames(*rc);
  }
  return result->extractResult(*resp);
}

}  // namespace tyrn::fs
