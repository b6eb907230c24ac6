#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "fs/client/fileclient/cc/table/batched_get_op.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_COMMON_CC);

FilterMsg* FilterMsgOf(FilterSerializer* filtSer) {
  if (filtSer == nullptr || filtSer->topFilter == nullptr) return nullptr;
  return filtSer->getFilterMsg();
}

void ReleaseFilterMsgOf(FilterSerializer* filtSer, FilterMsg* msg) {
  if (msg == nullptr || filtSer == nullptr || filtSer->topFilter == nullptr) return;
  filtSer->releaseFilterMsg();
}

int TyrnCGet::setResult(const BatchedGetOp* op, const GetResponse_Row& row, bool isJson,
                        Arena* resultArena) {
  if (result == nullptr) {
    if (resultArena != nullptr) {
      result = new (resultArena->AllocateAligned(sizeof(TyrnCResult)))
          TyrnCResult(nsName, nsLen, tableName, tableLen, rowKey, rowKeyLen, false, isJson);
    } else {
      result = new TyrnCResult(nsName, nsLen, tableName, tableLen, rowKey, rowKeyLen, false, false);
    }
  }
  return result->extractResult(op->payload(), row);
}

TyrnCScan::~TyrnCScan() {
  for (auto& [id, ref] : familyIdMap) ref->release();
  familyIdMap.clear();
}

int TyrnCIncrement::setRow(const char* key, size_t length) {
  rowKey = key;
  rowKeyLen = length;
  return 0;
}

void TyrnCIncrement::addCounter(const char* family, size_t familyLength, const char* qual,
                                size_t qualLength, int64_t amount) {
  TyrnCKeyValue* kv = rc->addCell(family, familyLength, qual, qualLength, nullptr, 0,
                                  rowfmt::kRowColDefaultVersion, false);
  kv->longValue = amount;
  kv->longValueSet = true;
}

int TyrnCIncrement::getNumColumns() {
  numColumns = static_cast<int>(std::min<uint64_t>(rc->cellCount(), INT32_MAX));
  return numColumns;
}

void TyrnCIncrement::encodeRowConstraintMsg(RowConstraint* msg, bool isJson, bool isStream) {
  getNumColumns();
  rc->encodeRowConstraintMsg(msg, isJson, isStream);
  msg->set_readallcfs(false);
}

void TyrnCIncrement::encodeIncDeltas(IncrementRequest* req) {
  getNumColumns();
  for (const auto& cf : rc->columnFamilies) {
    for (const auto& kv : cf->kvs) req->add_amount(kv->longValue);
  }
}

int TyrnCIncrement::processResponse(IncrementResponse* resp) {
  if (static_cast<uint64_t>(resp->cells_size()) != rc->cellCount()) {
    TRACE(ApiCommon, Err, "Increment reply has %lld cells for %lld counters",
          static_cast<int64_t>(resp->cells_size()), static_cast<int64_t>(rc->cellCount()));
    return EPROTO;
  }
  if (result == nullptr) {
    result = new TyrnCResult(nsName, nsLen, tableName, tableLen, rowKey, rowKeyLen, false, false);
    result->populateFamilyQualifierNames(*rc);
  }
  return result->extractResult(*resp);
}

int TyrnCUpdateAndGet::processResponse(UpdateAndGetResponse* resp, int) {
  for (const UpdateAndGetResponse_Row& row : resp->rows()) {
    setConditionStatus(row.condition_status());
    setUpdateStatus(ServerStatus(row.update_status()));
  }
  return 0;
}

}  // namespace tyrn::fs
