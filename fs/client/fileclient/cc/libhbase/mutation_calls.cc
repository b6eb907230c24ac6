// Making, filling, sending and destroying mutations.
#include <cerrno>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/mutation.h"
#include "fs/client/fileclient/cc/libhbase/op_send.h"
#include "fs/client/fileclient/cc/libhbase/send_checks.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_MUTATIONS_CC);

using namespace tyrn::fs;
using namespace tyrn::fs::db;

namespace {

constexpr char kDeleteUpToKind = 24;
constexpr char kDeleteExactKind = 28;

const char* Chars(const byte_t* p) { return reinterpret_cast<const char*>(p); }

int32_t Create(TYDB_MUTATION_TYPE type, const byte_t* rk, size_t rkLen, void** out,
               const char* nullOut) {
  if (!Given(rk, "row key is NULL") || !NonZero(rkLen, "row key len is 0") ||
      !Given(out, nullOut)) {
    return EINVAL;
  }
  *out = handOut(new TyrnDBMutationHandle(type, rk, rkLen));
  return 0;
}

// A put, delete or append behind `p` (those functions accept one
// another's handles), traced as `what` when there is none.
TyrnCPut* PutOf(void* p, const char* what) {
  TyrnDBMutationHandle* m = MutationOf(p);
  TyrnCPut* put = m != nullptr ? m->put() : nullptr;
  if (m == nullptr) {
    traceNotLive(p, what, "mutation");
  } else if (put == nullptr) {
    TRACE(LibHdfsApi, Err, "%s", what);
  }
  return put;
}

TyrnDBMutationHandle* MutationOrTrace(void* p) {
  TyrnDBMutationHandle* m = MutationOf(p);
  if (m == nullptr) traceNotLive(p, "mutation handle is NULL", "mutation");
  return m;
}

// The checks of a cell record; `*familyLen` is its family's length.
bool CellGiven(const hb_cell_t* cell, size_t* familyLen) {
  if (!Given(cell, "cell handle is NULL") ||
      !NotNegative(cell->ts, "cell timestamp cannot be negative")) {
    return false;
  }
  *familyLen = cell->family_len;
  return cell->family == nullptr || *familyLen == 0 ||
         NameLength(cell->family, familyLen, "family name len is 0");
}

TyrnCCell CellOf(const hb_cell_t* c, size_t familyLen) {
  TyrnCCell cell;
  cell.row = Chars(c->row);
  cell.rowLen = c->row_len;
  cell.family = Chars(c->family);
  cell.familyLen = familyLen;
  cell.qualifier = Chars(c->qualifier);
  cell.qualLen = c->qualifier_len;
  cell.value = Chars(c->value);
  cell.valLen = c->value_len;
  cell.ts = c->ts;
  return cell;
}

// The checks shared by the column functions of puts: family, qualifier and
// value given and not empty. `*familyLen` becomes the family's length.
bool PutColumnGiven(const void* family, size_t* familyLen, const byte_t* qualifier, size_t qualLen,
                    const byte_t* value, size_t valLen) {
  return NameGiven(family, familyLen, "family name is NULL", "family name len is 0") &&
         Given(qualifier, "qualifier name is NULL") &&
         NonZero(qualLen, "qualifier name len is 0") && Given(value, "value is NULL") &&
         NonZero(valLen, "value len is 0");
}

}  // namespace

extern "C" TYRN_EXPORT int32_t tydb_put_create(const byte_t* rk, const size_t rkLen,
                                               tydb_put_t* put) {
  return Create(PUT, rk, rkLen, put, "put pointer is NULL");
}
extern "C" TYRN_EXPORT int32_t tydb_delete_create(const byte_t* rk, const size_t rkLen,
                                                  tydb_delete_t* del) {
  return Create(DELETEX, rk, rkLen, del, "delete pointer is NULL");
}
extern "C" TYRN_EXPORT int32_t tydb_append_create(const byte_t* rk, const size_t rkLen,
                                                  tydb_append_t* append) {
  return Create(APPEND, rk, rkLen, append, "append pointer is NULL");
}
extern "C" TYRN_EXPORT int32_t tydb_increment_create(const byte_t* rk, const size_t rkLen,
                                                     tydb_increment_t* inc) {
  return Create(INCREMENT, rk, rkLen, inc, "increment pointer is NULL");
}

extern "C" TYRN_EXPORT int32_t tydb_mutation_set_table(tydb_mutation_t mutation, const char* table,
                                                       const size_t tLen) {
  TyrnDBMutationHandle* m = MutationOrTrace(mutation);
  if (m == nullptr) return EINVAL;
  return SetCountedName(table, tLen, "table name is NULL", "table name len is 0",
                        &m->tyrnMut->tableName, &m->tyrnMut->tableLen);
}

extern "C" TYRN_EXPORT int32_t tydb_mutation_set_namespace(tydb_mutation_t mutation, const char* ns,
                                                           const size_t nsLen) {
  TyrnDBMutationHandle* m = MutationOrTrace(mutation);
  if (m == nullptr) return EINVAL;
  return SetCountedName(ns, nsLen, "namespace name is NULL", "namespace name len is 0",
                        &m->tyrnMut->nsName, &m->tyrnMut->nsLen);
}

extern "C" TYRN_EXPORT int32_t tydb_mutation_set_row(tydb_mutation_t mutation, const byte_t* rk,
                                                     const size_t rkLen) {
  TyrnDBMutationHandle* m = MutationOrTrace(mutation);
  if (m == nullptr || !Given(rk, "row key is NULL") || !NonZero(rkLen, "row key len is 0")) {
    return EINVAL;
  }
  return m->tyrnMut->setRow(Chars(rk), rkLen);
}

extern "C" TYRN_EXPORT int32_t tydb_mutation_set_bufferable(tydb_mutation_t mutation,
                                                            const bool bufferable) {
  TyrnDBMutationHandle* m = MutationOrTrace(mutation);
  if (m == nullptr) return EINVAL;
  if (m->mutType != PUT && m->mutType != DELETEX) {
    TRACE(LibHdfsApi, Err, "Cannot set bufferable property on this mutation type");
    return EINVAL;
  }
  m->bufferable = bufferable;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_mutation_set_durability(tydb_mutation_t, const bool) {
  return EOPNOTSUPP;
}

extern "C" TYRN_EXPORT int32_t tydb_put_add_column(tydb_put_t put, const char* family,
                                                   size_t familyLen, const byte_t* qualifier,
                                                   const size_t qualLen, const byte_t* value,
                                                   const size_t valLen) {
  TyrnCPut* p = PutOf(put, "put handle is NULL");
  if (p == nullptr || !PutColumnGiven(family, &familyLen, qualifier, qualLen, value, valLen)) {
    return EINVAL;
  }
  p->addCell(family, familyLen, Chars(qualifier), qualLen, Chars(value), valLen, INT64_MAX, false);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_put_add_ts_column(tydb_put_t put, const byte_t* family,
                                                      size_t familyLen, const byte_t* qualifier,
                                                      const size_t qualLen, const byte_t* value,
                                                      const size_t valLen,
                                                      const int64_t timestamp) {
  TyrnCPut* p = PutOf(put, "put handle is NULL");
  if (p == nullptr || !PutColumnGiven(family, &familyLen, qualifier, qualLen, value, valLen) ||
      !NotNegative(timestamp, "timestamp cannot be negative")) {
    return EINVAL;
  }
  p->addCell(Chars(family), familyLen, Chars(qualifier), qualLen, Chars(value), valLen, timestamp,
             false);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_put_add_cell(tydb_put_t put, const hb_cell_t* cell) {
  TyrnCPut* p = PutOf(put, "put handle is NULL");
  size_t familyLen = 0;
  if (p == nullptr || !CellGiven(cell, &familyLen)) return EINVAL;
  const TyrnCCell c = CellOf(cell, familyLen);
  p->addCell(&c);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_append_add_column(tydb_append_t append, const hb_cell_t* cell) {
  TyrnCPut* p = PutOf(append, "append handle is NULL");
  size_t familyLen = 0;
  if (p == nullptr || !CellGiven(cell, &familyLen)) return EINVAL;
  const TyrnCCell c = CellOf(cell, familyLen);
  p->addCell(&c);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_increment_add_column(tydb_increment_t inc,
                                                         const hb_cell_t* cell, const int64_t amt) {
  TyrnDBMutationHandle* m = MutationOf(inc);
  TyrnCIncrement* i = m != nullptr ? m->increment() : nullptr;
  if (m == nullptr) {
    traceNotLive(inc, "increment handle is NULL", "mutation");
    return EINVAL;
  }
  if (i == nullptr) {
    TRACE(LibHdfsApi, Err, "increment handle is NULL");
    return EINVAL;
  }
  size_t familyLen = 0;
  if (!CellGiven(cell, &familyLen)) return EINVAL;
  i->addCounter(Chars(cell->family), familyLen, Chars(cell->qualifier), cell->qualifier_len, amt);
  i->rc->findFamily(Chars(cell->family), familyLen)->kvs.back()->ts = cell->ts;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_delete_add_column(tydb_delete_t del, const byte_t* family,
                                                      size_t familyLen, const byte_t* qualifier,
                                                      const size_t qualLen,
                                                      const int64_t timestamp) {
  TyrnCPut* p = PutOf(del, "delete handle is NULL");
  if (p == nullptr ||
      !NameGiven(family, &familyLen, "family name is NULL", "family name len is 0") ||
      !NotNegative(timestamp, "timestamp cannot be negative")) {
    return EINVAL;
  }
  if (p->type == kDeleteExactKind) {
    TRACE(LibHdfsApi, Err, "delete handle has cells with specific timestamp marked for deletion");
    return EINVAL;
  }
  p->type = kDeleteUpToKind;
  p->addCell(Chars(family), familyLen, Chars(qualifier), qualifier != nullptr ? qualLen : 0,
             nullptr, 0, timestamp, true);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_delete_add_column_exact(tydb_delete_t del, const byte_t* family,
                                                            size_t familyLen,
                                                            const byte_t* qualifier,
                                                            const size_t qualLen,
                                                            const int64_t timestamp) {
  TyrnCPut* p = PutOf(del, "delete handle is NULL");
  if (p == nullptr ||
      !NameGiven(family, &familyLen, "family name is NULL", "family name len is 0") ||
      !Given(qualifier, "qualifier name is NULL") || !NonZero(qualLen, "qualifier name len is 0")) {
    return EINVAL;
  }
  if (p->type == kDeleteUpToKind) {
    TRACE(LibHdfsApi, Err, "delete handle has cells <= specific timestamp marked for deletion");
    return EINVAL;
  }
  p->type = kDeleteExactKind;
  p->addCell(Chars(family), familyLen, Chars(qualifier), qualLen, nullptr, 0, timestamp, true);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_delete_set_timestamp(tydb_delete_t del,
                                                         const int64_t timestamp) {
  TyrnCPut* p = PutOf(del, "delete handle is NULL");
  if (p == nullptr || !NotNegative(timestamp, "timestamp cannot be negative")) return EINVAL;
  p->setTimeStamp(timestamp);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_mutation_send(tydb_client_t client, tydb_mutation_t mutation,
                                                  hb_mutation_cb cb, void* userContext) {
  return SendOp(client, mutation, MutationOf(mutation), cb, userContext, true);
}

extern "C" TYRN_EXPORT int32_t tydb_mutation_destroy(tydb_mutation_t mutation) {
  TyrnDBMutationHandle* m = MutationOf(mutation);
  if (m == nullptr || !endHandle(mutation, HandleKind(OP, MUTATION))) {
    traceNotLive(mutation, "mutation handle is NULL", "mutation");
    return EINVAL;
  }
  delete m;
  return 0;
}
