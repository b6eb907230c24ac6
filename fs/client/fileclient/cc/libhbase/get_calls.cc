// Making, setting up, sending and destroying gets.
#include <cerrno>
#include <memory>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/get.h"
#include "fs/client/fileclient/cc/libhbase/op_send.h"
#include "fs/client/fileclient/cc/libhbase/read_columns.h"
#include "fs/client/fileclient/cc/libhbase/send_checks.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_GET_CC);

using namespace tyrn::fs;
using namespace tyrn::fs::db;

namespace {

TyrnDBGetHandle* GetOf(void* get) { return handleAs<TyrnDBGetHandle>(get, OP, GET); }

// The get behind `get`, traced when there is none.
TyrnDBGetHandle* GetOrTrace(void* get) {
  return liveHandleOrTrace<TyrnDBGetHandle>(get, OP, GET, "get handle is NULL", "get");
}

}  // namespace

extern "C" TYRN_EXPORT int32_t tydb_get_create(const byte_t* rk, const size_t rk_len,
                                               tydb_get_t* get_ptr) {
  if (!Given(get_ptr, "get pointer is NULL") || !Given(rk, "row key is NULL") ||
      !NonZero(rk_len, "row key len is 0")) {
    return EINVAL;
  }
  *get_ptr = handOut(new TyrnDBGetHandle(rk, rk_len));
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_get_destroy(tydb_get_t get) {
  TyrnDBGetHandle* g = GetOf(get);
  if (g == nullptr || !endHandle(get, HandleKind(OP, GET))) {
    traceNotLive(get, "get handle is NULL", "get");
    return EINVAL;
  }
  delete g;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_get_set_row(tydb_get_t get, const byte_t* rowKey,
                                                const size_t rowKeyLen) {
  TyrnDBGetHandle* g = GetOrTrace(get);
  if (g == nullptr) return EINVAL;
  return SetCounted(rowKey, rowKeyLen, "row key is NULL", "row key len is 0", &g->tyrnGet->rowKey,
                    &g->tyrnGet->rowKeyLen);
}

extern "C" TYRN_EXPORT int32_t tydb_get_set_table(tydb_get_t get, const char* tableName,
                                                  const size_t tableLen) {
  TyrnDBGetHandle* g = GetOrTrace(get);
  if (g == nullptr) return EINVAL;
  return SetCountedName(tableName, tableLen, "table name is NULL", "table name len is 0",
                        &g->tyrnGet->tableName, &g->tyrnGet->tableLen);
}

extern "C" TYRN_EXPORT int32_t tydb_get_set_namespace(tydb_get_t get, const char* nameSpace,
                                                      const size_t nameSpaceLen) {
  TyrnDBGetHandle* g = GetOrTrace(get);
  if (g == nullptr) return EINVAL;
  return SetCountedName(nameSpace, nameSpaceLen, "namespace is NULL", "namespace len is 0",
                        &g->tyrnGet->nsName, &g->tyrnGet->nsLen);
}

extern "C" TYRN_EXPORT int32_t tydb_get_set_timestamp(tydb_get_t get, const int64_t ts) {
  TyrnDBGetHandle* g = GetOrTrace(get);
  if (g == nullptr || !NotNegative(ts, "timestamp cannot be negative")) return EINVAL;
  g->tyrnGet->rc.minStamp = ts;
  g->tyrnGet->rc.maxStamp = OneVersionEnd(ts);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_get_set_timerange(tydb_get_t get, const int64_t min_ts,
                                                      const int64_t max_ts) {
  TyrnDBGetHandle* g = GetOrTrace(get);
  if (g == nullptr || !NotNegative(min_ts, "timestamp cannot be negative") ||
      !NotNegative(max_ts, "timestamp cannot be negative")) {
    return EINVAL;
  }
  g->tyrnGet->rc.minStamp = min_ts;
  g->tyrnGet->rc.maxStamp = max_ts;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_get_set_num_versions(tydb_get_t get,
                                                         const int32_t numVersions) {
  TyrnDBGetHandle* g = GetOrTrace(get);
  if (g == nullptr) return EINVAL;
  g->tyrnGet->rc.numVersions = numVersions;
  g->tyrnGet->rc.setMaxVersions = true;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_get_add_column(tydb_get_t get, const char* family,
                                                   size_t familyLen, const byte_t* qualifier,
                                                   const size_t qualLen) {
  TyrnDBGetHandle* g = GetOrTrace(get);
  if (g == nullptr || !NameGiven(family, &familyLen, "family is NULL", "family len is 0")) {
    return EINVAL;
  }
  addReadColumn(&g->tyrnGet->rc, family, familyLen, qualifier, qualLen);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_get_set_filter(tydb_get_t get, const byte_t* filter,
                                                   const int32_t filterLen) {
  TyrnDBGetHandle* g = GetOf(get);
  if (g == nullptr) return EINVAL;
  return setReadFilter(&g->tyrnGet->filtSer, filter, filterLen, true);
}

extern "C" TYRN_EXPORT int32_t tydb_get_send(tydb_client_t client, tydb_get_t get, hb_get_cb cb,
                                             void* userContext) {
  return SendOp(client, get, GetOf(get), cb, userContext, false);
}
