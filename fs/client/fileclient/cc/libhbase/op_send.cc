#include "fs/client/fileclient/cc/libhbase/op_send.h"

#include <cerrno>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/send_checks.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_INTERNALS_CC);

namespace tyrn::fs::db {

int32_t SendOp(void* client, void* handle, TyrnDBOpHandle* op, OpCallback cb, void* ctx,
               bool isMutation) {
  if (cb == nullptr) {
    TRACE(LibHdfsApi, Err, "callback is NULL");
    return EINVAL;
  }
  auto* c = liveHandleOrTrace<TyrnDBClientHandle>(client, CLIENT, INVAL_OP, "client handle is NULL",
                                                  "client");
  if (c == nullptr) {
    cb(EINVAL, nullptr, handle, nullptr, ctx);
    return 0;
  }
  if (op == nullptr) {
    if (isMutation) {
      traceNotLive(handle, "mutation handle is NULL", "mutation");
    } else {
      traceNotLive(handle, "get handle is NULL", "get");
    }
    cb(EINVAL, client, nullptr, nullptr, ctx);
    return 0;
  }
  size_t len = 0;
  const char* name = op->table(&len);
  if (name == nullptr && isMutation) {
    TRACE(LibHdfsApi, Err, "table name not set for the mutation handle");
    cb(EINVAL, client, handle, nullptr, ctx);
    return 0;
  }
  std::unique_ptr<char[]> path(name != nullptr ? getTablePath(name, len) : nullptr);
  if (path == nullptr) {
    TRACE(LibHdfsApi, Err, "Table %s could not be interpretted as Tyrn Table",
          std::string(name != nullptr ? name : "", len).c_str());
    cb(EINVAL, client, handle, nullptr, ctx);
    return 0;
  }
  op->tydbClient = c;
  bool openFailed = false;
  int err = op->prepareForEnqueue(path.get(), op->constraint(), isMutation, &openFailed);
  if (err != 0) {
    if (isMutation && openFailed) {
      TRACE(LibHdfsApi, Err, "Could not open table %s. err = %s(%lld)",
            std::string(name, len).c_str(), STRERROR(err), static_cast<long long>(err));
    } else if (isMutation) {
      // The table opened: its user or its families failed, which the
      // preparation has traced; say no more of the table than is true.
      TRACE(LibHdfsApi, Err, "Could not prepare mutation request for enqueue. err = %s(%lld)",
            STRERROR(err), static_cast<long long>(err));
    } else {
      TRACE(LibHdfsApi, Err, "Could not prepare get request for table %s. err = %s(%lld)",
            std::string(name, len).c_str(), STRERROR(err), static_cast<long long>(err));
    }
    cb(PositiveCode(err), client, handle, nullptr, ctx);
    return 0;
  }
  if (op->setCallback(cb, ctx)) WarnPending();
  if (op->queueOrGiveBack(c, isMutation)) return 0;
  op->clearCallback();
  cb(ENOBUFS, client, handle, nullptr, ctx);
  return 0;
}

}  // namespace tyrn::fs::db
