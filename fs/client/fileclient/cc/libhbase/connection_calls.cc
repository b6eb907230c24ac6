// Making and destroying connections.
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/trace_output.h"
#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_CONNECTION_CC);

namespace tyrn::fs::db {
namespace {

constexpr int32_t kConnectFailed = 1;

// The user to act as, filled with its ids: 0, or the lookup's error.
int MakeUser(FenClient* client, const char* user, std::unique_ptr<TyrnCUserInfo>* out) {
  if (!client->impersonationEnabled()) {
    TRACE(LibHdfsApi, Err,
          "Impersonation is disabled; all attempts at impersonation will use the process user");
  }
  int uid = 0;
  int err = GetUid(user, &uid);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Unable to get user id for the user %s", user);
    return err;
  }
  auto info = std::make_unique<TyrnCUserInfo>(user, 0, std::vector<uint32_t>{}, false);
  if (static_cast<uid_t>(uid) != getuid()) {
    TRACE(LibHdfsApi, Debug, "Process user %d is impersonating user %d(%s)",
          static_cast<int>(getuid()), uid, user);
    info->impersonatedUser = true;
  }
  err = apiCommonGetUserInfo(client, info.get());
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Unable to get user info for user %s", user);
    return err;
  }
  *out = std::move(info);
  return 0;
}

}  // namespace
}  // namespace tyrn::fs::db

using tyrn::fs::db::TyrnDBConnectionHandle;

extern "C" TYRN_EXPORT int32_t tydb_connection_create(const char* hosts, const char* /*dummy*/,
                                                      tydb_connection_t* conn_ptr,
                                                      const char* user) {
  using namespace tyrn::fs;
  if (conn_ptr == nullptr) {
    TRACE(LibHdfsApi, Err, "connection handle pointer is NULL");
    return EINVAL;
  }
  FenClient* client = connectTyrnDBCluster(hosts != nullptr ? hosts : "default");
  if (client == nullptr) {
    TRACE(LibHdfsApi, Err, "Failed to connect to TyrnDB");
    *conn_ptr = nullptr;
    return db::kConnectFailed;
  }
  std::unique_ptr<TyrnCUserInfo> info;
  if (user != nullptr) {
    int err = db::MakeUser(client, user, &info);
    if (err != 0) {
      ReleaseClient(client);
      return db::PositiveCode(err);
    }
  }
  auto* conn = new TyrnDBConnectionHandle(client, std::move(info));
  int err = TyrnThreadPool::Init();
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Unable to initialize the Tyrn Thread Pool: %s(%d)", STRERROR(err), err);
  }
  *conn_ptr = db::handOut(conn);
  return db::PositiveCode(err);
}

extern "C" TYRN_EXPORT int32_t tydb_connection_destroy(tydb_connection_t conn) {
  using namespace tyrn::fs;
  auto* c = db::handleAs<TyrnDBConnectionHandle>(conn, db::CONNECTION);
  if (c == nullptr || !db::endHandle(conn, db::HandleKind(db::CONNECTION))) {
    db::traceNotLive(conn, "connection handle is NULL", "connection");
    return EINVAL;
  }
  c->shutdown();
  c->release();
  db::FlushTraceOutput();
  return 0;
}
