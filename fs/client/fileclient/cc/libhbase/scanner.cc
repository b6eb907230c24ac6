#include "fs/client/fileclient/cc/libhbase/scanner.h"

#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/result.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/table/api_scan.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_result.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_SCANNER_CC);

namespace tyrn::fs::db {
namespace {

constexpr int kNoScanner = -10000;

}  // namespace

TyrnDBScanHandle::TyrnDBScanHandle(TyrnDBClientHandle* client)
    : TyrnDBOpHandle(SCAN), tyrnScan(std::make_unique<TyrnCScan>(nullptr, 0, nullptr, 0)) {
  tydbClient = client;
  tyrnScan->rowConstraint.setMaxVersions = true;
  tyrnScan->rowConstraint.numVersions = 1;
  tyrnScan->maxRows = kDefaultMaxRows;
}

TyrnDBScanHandle::~TyrnDBScanHandle() = default;

bool TyrnDBScanHandle::setNext(hb_scanner_cb cb, void* context) {
  MutexLock l(&mu_);
  if (scanNextCb != nullptr || destroyPending) return false;
  scanNextCb = cb;
  userContext = context;
  return true;
}

bool TyrnDBScanHandle::setDestroy(hb_scanner_destroy_cb cb, void* context) {
  MutexLock l(&mu_);
  if (scanNextCb != nullptr || destroyPending) return false;
  destroyPending = true;
  scanDestroyCb = cb;
  userContext = context;
  return true;
}

hb_scanner_cb TyrnDBScanHandle::takeNext(void** context) {
  MutexLock l(&mu_);
  hb_scanner_cb cb = scanNextCb;
  *context = userContext;
  scanNextCb = nullptr;
  return cb;
}

void TyrnDBScanHandle::clearNext() {
  MutexLock l(&mu_);
  scanNextCb = nullptr;
}

int TyrnDBScanHandle::stop() {
  int err = 0;
  if (scanner != nullptr) {
    err = scanner->Close();
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Failed to close the scanner: %s(%d)", STRERROR(err), err);
    }
    scanner.reset();
  }
  TyrnDBTableInode* entry = tydbInode;
  tydbInode = nullptr;
  if (entry != nullptr) tydbClient->connection()->releaseTyrnTableInode(entry);
  return err;
}

int TyrnDBScanHandle::start() {
  if (tydbInode != nullptr) return 0;
  TyrnDBConnectionHandle* conn = tydbClient->connection();
  ScopedApiCommonUser user(conn->fenClient(), conn->userInfo());
  if (user.err() != 0) {
    TRACE(LibHdfsApi, Err, "Unable to set the thread user: %s(%d)", STRERROR(user.err()),
          user.err());
    return user.err();
  }
  TyrnCScan* s = tyrnScan.get();
  const std::string name(s->tableName != nullptr ? s->tableName : "", s->tableLen);
  std::unique_ptr<char[]> path(s->tableName != nullptr ? getTablePath(s->tableName, s->tableLen)
                                                       : nullptr);
  if (path == nullptr) {
    TRACE(LibHdfsApi, Err, "Table %s could not be interpretted as Tyrn Table", name.c_str());
    return EINVAL;
  }
  TyrnDBTableInode* entry = nullptr;
  int err = conn->getTyrnTableInode(path.get(), &entry);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Could not open table %s.", name.c_str());
    return err;
  }
  tydbInode = entry;
  err = populate_family_ids(conn->fenClient(), entry->inode, &s->rowConstraint);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Could not retrieve column family ids. err=%s(%lld)", STRERROR(err),
          static_cast<long long>(err));
    stop();
    return err;
  }
  scanner.reset(apiCommonGetScanner(s, entry->inode, conn->fenClient()));
  if (scanner == nullptr) {
    TRACE(LibHdfsApi, Err, "Failed to create scanner for table %s", name.c_str());
    stop();
    return kNoScanner;
  }
  return 0;
}

void TyrnDBScanHandle::next(TyrnDBClientHandle* client) {
  TRACE(LibHdfsApi, Debug, "Handling ScanNext");
  TyrnCScan* s = tyrnScan.get();
  TyrnDBConnectionHandle* conn = client->connection();
  const uint32_t count = std::min(s->maxRows, kMaxRowsPerBatch);
  std::vector<std::unique_ptr<TyrnCResult>> prepared;
  std::vector<ApiCommonResult*> results;
  prepared.reserve(count);
  for (uint32_t i = 0; i < count; i++) {
    prepared.push_back(std::make_unique<TyrnCResult>(s->nsName, s->nsLen, s->tableName, s->tableLen,
                                                     nullptr, 0, true, false));
    results.push_back(prepared.back().get());
  }
  int rows = 0;
  int err = apiCommonScanNext(results, tydbInode->inode, scanner.get(), &rows);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Failed to scan rows of table %s. err=%s(%lld)",
          std::string(s->tableName, s->tableLen).c_str(), STRERROR(err),
          static_cast<long long>(err));
  }
  // A family that cannot be named fails the batch, as it fails a get.
  for (int i = 0; err == 0 && i < rows; i++) {
    err = prepared[i]->populateFamilyNames(conn->fenClient(), tydbInode->inode, &s->familyIdMap);
  }
  std::vector<hb_result_t> handed;
  if (err == 0) {
    handed.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; i++) {
      handed.push_back(handOut(new TyrnDBResultHandle(client, tydbInode, prepared[i].release())));
    }
  }
  void* context = nullptr;
  hb_scanner_cb cb = takeNext(&context);
  if (cb != nullptr) {
    cb(PositiveCode(err), this, err == 0 ? handed.data() : nullptr, err == 0 ? handed.size() : 0,
       context);
  }
}

void TyrnDBScanHandle::destroy(int err) {
  const int closeErr = stop();
  if (err == 0) err = closeErr;
  hb_scanner_destroy_cb cb;
  void* context;
  {
    MutexLock l(&mu_);
    cb = scanDestroyCb;
    context = userContext;
    scanDestroyCb = nullptr;
  }
  if (cb != nullptr) cb(PositiveCode(err), this, context);
  delete this;
}

void TyrnDBScanHandle::doWork() {
  TyrnDBClientHandle* client = tydbClient;  // destroy frees the handle
  bool isDestroy;
  {
    MutexLock l(&mu_);
    isDestroy = destroyPending;
  }
  {
    TyrnDBConnectionHandle* conn = client->connection();
    ScopedApiCommonUser user(conn->fenClient(), conn->userInfo());
    if (isDestroy) {
      destroy(user.err());
    } else if (user.err() != 0) {
      // The next call starts afresh.
      stop();
      void* context = nullptr;
      hb_scanner_cb cb = takeNext(&context);
      if (cb != nullptr) cb(PositiveCode(user.err()), this, nullptr, 0, context);
    } else {
      next(client);
    }
  }
  client->operationFlushed(false, kNoSequenceNumber);
}

}  // namespace tyrn::fs::db
