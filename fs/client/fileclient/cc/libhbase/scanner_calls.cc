// Making, describing, reading and destroying scanners.
#include <cerrno>
#include <cstring>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/read_columns.h"
#include "fs/client/fileclient/cc/libhbase/scanner.h"
#include "fs/client/fileclient/cc/libhbase/send_checks.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_SCANNER_CC);

using namespace tyrn::fs;
using namespace tyrn::fs::db;

namespace {

TyrnDBScanHandle* ScanOf(void* p) { return handleAs<TyrnDBScanHandle>(p, OP, SCAN); }

// The scanner behind `p`, else null (traced).
TyrnDBScanHandle* ScanOrTrace(void* p) {
  return liveHandleOrTrace<TyrnDBScanHandle>(p, OP, SCAN, "scanner handle is NULL", "scanner");
}

// Whether the scanner may still be described: a setter checks its
// arguments first and this last.
bool Settable(const TyrnDBScanHandle* s) {
  if (!s->scanStarted) return true;
  TRACE(LibHdfsApi, Err, "Cannot modify the scanner object after scan has started.");
  return false;
}

// Stores a counted part of the description once the argument and the
// scanner's state allow it: 0 or 22.
template <class In, class Out>
int32_t SetDescription(TyrnDBScanHandle* s, const In* p, size_t n, const char* nullText,
                       const char* zeroText, Out** dst, size_t* dstLen) {
  if (!Given(p, nullText) || !NonZero(n, zeroText) || !Settable(s)) return EINVAL;
  return SetCounted(p, n, nullText, zeroText, dst, dstLen);
}

}  // namespace

extern "C" TYRN_EXPORT int32_t tydb_scanner_create(tydb_client_t client,
                                                   tydb_scanner_t* scanner_ptr) {
  auto* c = liveHandleOrTrace<TyrnDBClientHandle>(client, CLIENT, INVAL_OP, "client handle is NULL",
                                                  "client");
  if (c == nullptr) return EINVAL;
  if (!Given(scanner_ptr, "scanner pointer is NULL")) return EINVAL;
  *scanner_ptr = handOut(new TyrnDBScanHandle(c));
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_table(tydb_scanner_t scanner, const char* table,
                                                      size_t tableLen) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr) return EINVAL;
  if (table != nullptr && tableLen != 0 && !NameLength(table, &tableLen, "table name len is 0")) {
    return EINVAL;
  }
  return SetDescription(s, table, tableLen, "table name is NULL", "table name len is 0",
                        &s->tyrnScan->tableName, &s->tyrnScan->tableLen);
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_namespace(tydb_scanner_t scanner,
                                                          const char* nameSpace,
                                                          size_t nameSpaceLen) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr) return EINVAL;
  if (nameSpace != nullptr && nameSpaceLen != 0 &&
      !NameLength(nameSpace, &nameSpaceLen, "namespace name len is 0")) {
    return EINVAL;
  }
  return SetDescription(s, nameSpace, nameSpaceLen, "namespace is NULL", "namespace name len is 0",
                        &s->tyrnScan->nsName, &s->tyrnScan->nsLen);
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_start_row(tydb_scanner_t scanner,
                                                          const byte_t* startRow,
                                                          const size_t startRowLen) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr) return EINVAL;
  return SetDescription(s, startRow, startRowLen, "start row is NULL", "start row len is 0",
                        &s->tyrnScan->startKey, &s->tyrnScan->startKeyLen);
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_end_row(tydb_scanner_t scanner,
                                                        const byte_t* stopRow,
                                                        const size_t stopRowLen) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr) return EINVAL;
  return SetDescription(s, stopRow, stopRowLen, "stop row is NULL", "stop row len is 0",
                        &s->tyrnScan->stopKey, &s->tyrnScan->stopKeyLen);
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_timestamp(tydb_scanner_t scanner,
                                                          const int64_t ts) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr || !NotNegative(ts, "timestamp cannot be negative") || !Settable(s)) {
    return EINVAL;
  }
  s->tyrnScan->rowConstraint.minStamp = ts;
  s->tyrnScan->rowConstraint.maxStamp = OneVersionEnd(ts);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_timerange(tydb_scanner_t scanner,
                                                          const int64_t min_ts,
                                                          const int64_t max_ts) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr || !NotNegative(min_ts, "min timestamp cannot be negative") ||
      !NotNegative(max_ts, "max timestamp cannot be negative")) {
    return EINVAL;
  }
  if (min_ts >= max_ts) {
    TRACE(LibHdfsApi, Err, "max timestamp cannot be <= min timestamp");
    return EINVAL;
  }
  if (!Settable(s)) return EINVAL;
  s->tyrnScan->rowConstraint.minStamp = min_ts;
  s->tyrnScan->rowConstraint.maxStamp = max_ts;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_num_versions(tydb_scanner_t scanner,
                                                             const uint32_t numVersions) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr || !Settable(s)) return EINVAL;
  s->tyrnScan->rowConstraint.numVersions = static_cast<int>(numVersions);
  s->tyrnScan->rowConstraint.setMaxVersions = true;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_num_max_rows(tydb_scanner_t scanner,
                                                             const uint32_t maxRows) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr) return EINVAL;
  // No rows a batch would end every scan at once.
  if (maxRows == 0) {
    TRACE(LibHdfsApi, Err, "max rows cannot be 0");
    return EINVAL;
  }
  if (!Settable(s)) return EINVAL;
  s->tyrnScan->maxRows = maxRows;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_add_column(tydb_scanner_t scanner, const byte_t* family,
                                                       const size_t familyLen,
                                                       const byte_t* qualifier,
                                                       const size_t qualLen) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr || !Given(family, "family is NULL") || !Settable(s)) return EINVAL;
  const auto* name = reinterpret_cast<const char*>(family);
  // A length of 0 names the family up to its NUL.
  size_t len = familyLen != 0 ? familyLen : std::strlen(name);
  if (len != 0 && !NameLength(name, &len, "family len is 0")) return EINVAL;
  addReadColumn(&s->tyrnScan->rowConstraint, name, len, qualifier, qualLen);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_set_filter(tydb_scanner_t scanner, const byte_t* filter,
                                                       const int32_t filterLen) {
  TyrnDBScanHandle* s = ScanOf(scanner);
  if (s == nullptr || !Settable(s)) return EINVAL;
  return setReadFilter(&s->tyrnScan->filtSer, filter, filterLen, false);
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_next(tydb_scanner_t scanner, hb_scanner_cb cb,
                                                 void* userContext) {
  if (cb == nullptr) {
    TRACE(LibHdfsApi, Err, "callback is NULL");
    return EINVAL;
  }
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr) {
    cb(EINVAL, nullptr, nullptr, 0, userContext);
    return 0;
  }
  int err = s->start();
  if (err != 0) {
    cb(PositiveCode(err), scanner, nullptr, 0, userContext);
    return 0;
  }
  if (!s->setNext(cb, userContext)) {
    TRACE(LibHdfsApi, Err, "An asynchronous operation is already in progress.");
    cb(EINVAL, scanner, nullptr, 0, userContext);
    return 0;
  }
  // Set before the queuing: the request may run, and its callback ask for
  // the next batch, before enqueueOperation returns.
  const bool wasStarted = s->scanStarted;
  s->scanStarted = true;
  TyrnDBClientHandle* client = s->tydbClient;
  if (client->enqueueOperation(s, false)) return 0;
  s->scanStarted = wasStarted;
  s->clearNext();
  cb(ENOBUFS, scanner, nullptr, 0, userContext);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_scanner_destroy(tydb_scanner_t scanner,
                                                    hb_scanner_destroy_cb cb, void* userContext) {
  TyrnDBScanHandle* s = ScanOrTrace(scanner);
  if (s == nullptr) {
    if (cb != nullptr) cb(EINVAL, nullptr, userContext);
    return 0;
  }
  if (!s->setDestroy(cb, userContext)) {
    TRACE(LibHdfsApi, Warn, "An asynchronous operation is already in progress.");
    if (cb != nullptr) cb(EINVAL, scanner, userContext);
    return 0;
  }
  // The destroy is taken: the program's handle ends before the scanner can
  // go, and a second destroy is refused.
  endHandle(scanner, HandleKind(OP, SCAN));
  if (!s->tydbClient->enqueueOperation(s, false)) s->destroy();
  return 0;
}
