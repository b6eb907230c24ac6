#include "fs/client/fileclient/cc/libhbase/get.h"

#include <cstdlib>
#include <vector>

#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/result.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_GET_CC);

namespace tyrn::fs::db {

TyrnDBGetHandle::TyrnDBGetHandle(const byte_t* rk, size_t rkLen)
    : TyrnDBOpHandle(GET),
      tyrnGet(std::make_unique<TyrnCGet>(reinterpret_cast<const char*>(rk), rkLen)),
      getList{tyrnGet.get()} {
  tyrnGet->rc.setMaxVersions = true;
  tyrnGet->rc.numVersions = 1;
}

TyrnDBGetHandle::~TyrnDBGetHandle() {
  delete tyrnGet->result;
  tyrnGet->result = nullptr;
  apiCommonFreeArenas(tyrnGet->arena);
  tyrnGet->arena = nullptr;
}

bool TyrnDBGetHandle::setCallback(OpCallback cb, void* context) {
  MutexLock l(&mu_);
  const bool pending = getSendCb != nullptr;
  getSendCb = cb;
  userContext = context;
  return pending;
}

void TyrnDBGetHandle::takeCallback(OpCallback* cb, void** context) {
  MutexLock l(&mu_);
  *cb = getSendCb;
  *context = userContext;
  getSendCb = nullptr;
}

void TyrnDBGetHandle::clearCallback() {
  MutexLock l(&mu_);
  getSendCb = nullptr;
  userContext = nullptr;
}

void TyrnDBGetHandle::doWork() {
  TyrnDBClientHandle* client = tydbClient;
  TyrnDBConnectionHandle* conn = client->connection();
  int err = 0;
  {
    ScopedApiCommonUser user(conn->fenClient(), conn->userInfo());
    err = user.err();
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Error setting the thread user: %s(%d)", STRERROR(err), err);
    } else {
      err = apiCommonGet(getList, true, tydbInode->inode, conn->fenClient(), nullptr);
      if (err != 0) {
        TRACE(LibHdfsApi, Err, "Could not perform GET operation on table %s: err = %s(%lld)",
              tydbInode->name.c_str(), STRERROR(err), static_cast<long long>(err));
      } else if (tyrnGet->result != nullptr) {
        err = tyrnGet->result->populateFamilyNames(conn->fenClient(), tydbInode->inode, nullptr);
        if (err != 0) {
          TRACE(LibHdfsApi, Err,
                "Could not populateFamilyNames during GET on table %s: err = %s(%lld)",
                tydbInode->name.c_str(), STRERROR(err), static_cast<long long>(err));
        }
      }
    }
  }
  if ((err == ESTALE || err == -ESTALE) && retryCount == 0) {
    retryCount = 1;
    TRACE(LibHdfsApi, Debug, "First try for get failed with error: %s(%lld)", STRERROR(ESTALE),
          static_cast<long long>(ESTALE));
    apiCommonFreeArenas(tyrnGet->arena);
    tyrnGet->arena = nullptr;
    delete tyrnGet->result;
    tyrnGet->result = nullptr;
    int rerr = reenqueueHandle(&tyrnGet->rc, false);
    if (rerr == 0) return;  // queued again: no longer ours
    TRACE(LibHdfsApi, Err, "Could not re-enqueue get request. err = %s(%lld)", STRERROR(rerr),
          static_cast<long long>(rerr));
    err = rerr;
  }
  complete(err);
}

void TyrnDBGetHandle::complete(int err) {
  TyrnCResult* row = tyrnGet->result;
  tyrnGet->result = nullptr;
  apiCommonFreeArenas(tyrnGet->arena);
  tyrnGet->arena = nullptr;
  if (err != 0) {
    delete row;
    row = nullptr;
  }
  finish(err, row, false);
}

}  // namespace tyrn::fs::db
