// Reading and destroying results.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/result.h"
#include "fs/client/fileclient/cc/libhbase/send_checks.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_result.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_RESULT_CC);

namespace tyrn::fs::db {
namespace {

TyrnDBResultHandle* ResultOf(const void* result) {
  return liveHandleOrTrace<TyrnDBResultHandle>(result, RESULT, INVAL_OP, "result handle is NULL",
                                               "result");
}

// Hands out a referenced name or key after the checks of its accessor.
template <class T>
int32_t RefOut(const void* result, const T** out, size_t* len, const char* nullOut,
               const char* nullLen, const char* TyrnCResult::*field, size_t TyrnCResult::*size) {
  TyrnDBResultHandle* r = ResultOf(result);
  if (r == nullptr || !Given(out, nullOut) || !Given(len, nullLen)) return EINVAL;
  *out = reinterpret_cast<const T*>(r->result.get()->*field);
  *len = r->result.get()->*size;
  return 0;
}

// A record of the cell at `index` kept by the result: 0, or 34.
int CellAt(TyrnDBResultHandle* r, size_t index, const hb_cell_t** out) {
  TyrnCResult* res = r->result.get();
  size_t rest = index;
  for (const auto& f : res->columnFamilies) {
    const size_t n = f->getCellCount();
    if (rest >= n) {
      rest -= n;
      continue;
    }
    TyrnCCell cell;
    int err = f->getCellAt(static_cast<int>(rest), &cell);
    if (err != 0) return err;
    cell.row = res->rowKey;
    cell.rowLen = res->rowKeyLen;
    std::unique_ptr<hb_cell_t> rec;
    create_hb_cell(&cell, &rec);
    *out = rec.get();
    r->cellsInUse.push_back(std::move(rec));
    return 0;
  }
  return ERANGE;
}

}  // namespace
}  // namespace tyrn::fs::db

using namespace tyrn::fs;
using namespace tyrn::fs::db;

extern "C" TYRN_EXPORT int32_t tydb_result_get_table(const tydb_result_t result,
                                                     const char** table_ptr,
                                                     size_t* table_length_ptr) {
  return RefOut(result, table_ptr, table_length_ptr, "table name pointer is NULL",
                "table name len pointer is NULL", &TyrnCResult::tableName, &TyrnCResult::tableLen);
}

extern "C" TYRN_EXPORT int32_t tydb_result_get_namespace(const tydb_result_t result,
                                                         const char** namespace_ptr,
                                                         size_t* namespace_length_ptr) {
  return RefOut(result, namespace_ptr, namespace_length_ptr, "namespace pointer is NULL",
                "namespace len pointer is NULL", &TyrnCResult::nsName, &TyrnCResult::nsLen);
}

extern "C" TYRN_EXPORT int32_t tydb_result_get_key(const tydb_result_t result,
                                                   const byte_t** key_ptr, size_t* key_length_ptr) {
  return RefOut(result, key_ptr, key_length_ptr, "row key pointer is NULL",
                "row key len pointer is NULL", &TyrnCResult::rowKey, &TyrnCResult::rowKeyLen);
}

extern "C" TYRN_EXPORT int32_t tydb_result_get_cell_count(const tydb_result_t result,
                                                          size_t* cell_count_ptr) {
  TyrnDBResultHandle* r = ResultOf(result);
  if (r == nullptr || !Given(cell_count_ptr, "cell count pointer is NULL")) return EINVAL;
  *cell_count_ptr = r->result->cellCount();
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_result_get_cell(const tydb_result_t result,
                                                    const byte_t* family, const size_t family_len,
                                                    const byte_t* qualifier,
                                                    const size_t qualifier_len,
                                                    const hb_cell_t** cell_ptr) {
  TyrnDBResultHandle* r = ResultOf(result);
  if (r == nullptr || !Given(family, "family name is NULL")) return EINVAL;
  if (family_len == 0) {
    TRACE(LibHdfsApi, Err, "family name len is 0");
    return EINVAL;
  }
  if (!Given(qualifier, "qualifier is NULL")) return EINVAL;
  if (qualifier_len == 0) {
    TRACE(LibHdfsApi, Err, "qualifier name len is 0");
    return EINVAL;
  }
  if (!Given(cell_ptr, "cell handle pointer is NULL")) return EINVAL;
  const auto* fam = reinterpret_cast<const char*>(family);
  const auto* qual = reinterpret_cast<const char*>(qualifier);
  int id = 0;
  int err = apiCommonGetFamilyId(r->conn->fenClient(), r->tydbInode->inode, fam, family_len, &id);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Invalid column family name %s. err=%d(%lld)",
          std::string(fam, family_len).c_str(), STRERROR(err), static_cast<long long>(err));
    return err;
  }
  *cell_ptr = nullptr;
  TyrnCResult* res = r->result.get();
  for (const auto& f : res->columnFamilies) {
    if (f->getFamilyId() != id) continue;
    TyrnCCell cell;
    if (f->getCell(qual, qualifier_len, &cell) != 0) {
      TRACE(LibHdfsApi, Debug, "Could not find cell with qualifier %s",
            std::string(qual, qualifier_len).c_str());
      return ENOENT;
    }
    cell.row = res->rowKey;
    cell.rowLen = res->rowKeyLen;
    std::unique_ptr<hb_cell_t> rec;
    create_hb_cell(&cell, &rec);
    *cell_ptr = rec.get();
    r->cellsInUse.push_back(std::move(rec));
    return 0;
  }
  TRACE(LibHdfsApi, Debug, "Could not find cell with family %s, qualifier %s",
        std::string(fam, family_len).c_str(), std::string(qual, qualifier_len).c_str());
  return ENOENT;
}

extern "C" TYRN_EXPORT int32_t tydb_result_get_cell_at(const tydb_result_t result,
                                                       const size_t index,
                                                       const hb_cell_t** cell_ptr) {
  TyrnDBResultHandle* r = ResultOf(result);
  if (r == nullptr || !Given(cell_ptr, "cell handle pointer is NULL")) return EINVAL;
  int err = CellAt(r, index, cell_ptr);
  if (err != 0) {
    TRACE(LibHdfsApi, Debug, "Could not retrieve cell at %d: %d(%s)", static_cast<int>(index), err,
          STRERROR(err));
  }
  return err;
}

extern "C" TYRN_EXPORT int32_t tydb_result_get_cells(const tydb_result_t result,
                                                     const hb_cell_t*** cells_ptr,
                                                     size_t* num_cells_ptr) {
  TyrnDBResultHandle* r = ResultOf(result);
  if (r == nullptr || !Given(cells_ptr, "cells pointer is NULL") ||
      !Given(num_cells_ptr, "number of cells pointer is NULL")) {
    return EINVAL;
  }
  const size_t n = r->result->cellCount();
  // The caller frees the array with free(); one byte for an empty row so
  // that the pointer is never null.
  auto** cells = static_cast<const hb_cell_t**>(malloc(n > 0 ? n * sizeof(hb_cell_t*) : 1));
  if (cells == nullptr) return ENOMEM;
  for (size_t k = 0; k < n; k++) {
    int err = CellAt(r, k, &cells[k]);
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Could not find cell: %s(%d)", STRERROR(err), err);
      TRACE(LibHdfsApi, Err, "Could not retrieve cell at position %d: %d(%s)", static_cast<int>(k),
            err, STRERROR(err));
      free(cells);
      *cells_ptr = nullptr;
      *num_cells_ptr = k;
      return err;
    }
  }
  *cells_ptr = cells;
  *num_cells_ptr = n;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_result_destroy(tydb_result_t result) {
  auto* r = handleAs<TyrnDBResultHandle>(result, RESULT);
  if (r == nullptr || !endHandle(result, HandleKind(RESULT))) {
    traceNotLive(result, "result handle is NULL", "result");
    return EINVAL;
  }
  delete r;
  return 0;
}
