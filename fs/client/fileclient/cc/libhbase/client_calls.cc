// Making, flushing and destroying clients.
#include <cerrno>

#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_CONNECTION_CC);

namespace tyrn::fs::db {
namespace {

// The common start of a flush and a destroy.
int32_t EnqueueFlushCall(tydb_client_t client, void* cb, void* userContext, bool disconnect) {
  if (cb == nullptr) {
    TRACE(LibHdfsApi, Err, "callback is NULL");
    return EINVAL;
  }
  // A destroy ends the program's handle at once: the client itself lives
  // on until its disconnection fires, but takes no further call.
  auto* c = handleAs<TyrnDBClientHandle>(client, CLIENT);
  if (c != nullptr && disconnect && !endHandle(client, HandleKind(CLIENT))) c = nullptr;
  if (c == nullptr) {
    traceNotLive(client, "client handle is NULL", "client");
    reinterpret_cast<hb_client_flush_cb>(cb)(EINVAL, nullptr, userContext);
    return 0;
  }
  c->enqueueFlushCall(cb, userContext, disconnect);
  return 0;
}

}  // namespace
}  // namespace tyrn::fs::db

extern "C" TYRN_EXPORT int32_t tydb_client_create(tydb_connection_t connection,
                                                  tydb_client_t* client_ptr) {
  using namespace tyrn::fs::db;
  auto* conn = liveHandleOrTrace<TyrnDBConnectionHandle>(connection, CONNECTION, INVAL_OP,
                                                         "connection handle is NULL", "connection");
  if (conn == nullptr) return EINVAL;
  if (client_ptr == nullptr) {
    TRACE(LibHdfsApi, Err, "client handle pointer is NULL");
    return EINVAL;
  }
  *client_ptr = handOut(conn->getClientHandle());
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_client_flush(tydb_client_t client, hb_client_flush_cb cb,
                                                 void* userContext) {
  return tyrn::fs::db::EnqueueFlushCall(client, reinterpret_cast<void*>(cb), userContext, false);
}

extern "C" TYRN_EXPORT int32_t tydb_client_destroy(tydb_client_t client,
                                                   hb_client_disconnection_cb cb,
                                                   void* userContext) {
  return tyrn::fs::db::EnqueueFlushCall(client, reinterpret_cast<void*>(cb), userContext, true);
}
