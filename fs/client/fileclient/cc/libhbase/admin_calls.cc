// The table calls of an admin: each runs to its end on the caller's thread,
// as the connection's user for its length.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/libhbase/admin.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/send_checks.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient_create.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_CONNECTION_CC);

using namespace tyrn::fs;
using namespace tyrn::fs::db;

namespace {

constexpr int32_t kTableDisabled = -10001;
constexpr int kTableMode = 0644;
constexpr int kNoAuditSetting = -1;

// One table call: the admin, the table's path, and the connection's user
// installed for the call's length.
class TableCall {
 public:
  TableCall(const void* admin, const char* tableName) {
    admin_ = liveHandleOrTrace<TyrnDBAdminHandle>(admin, ADMIN, INVAL_OP, "admin handle is NULL",
                                                  "admin");
    if (admin_ == nullptr) return;
    if (tableName == nullptr) {
      TRACE(LibHdfsApi, Err, "tableName is NULL");
      return;
    }
    path_.reset(getTablePath(tableName, std::strlen(tableName)));
    if (path_ == nullptr) {
      TRACE(LibHdfsApi, Err, "Table %s could not be interpretted as Tyrn Table", tableName);
      return;
    }
    TyrnDBConnectionHandle* c = admin_->tydbConn;
    user_ = std::make_unique<ScopedApiCommonUser>(c->fenClient(), c->userInfo());
    if (user_->err() != 0) {
      TRACE(LibHdfsApi, Err, "Error setting the thread user: %s(%d)", STRERROR(user_->err()),
            user_->err());
    }
  }
  // 0 when the call may go on, else its result.
  int32_t err() const {
    if (path_ == nullptr) return EINVAL;
    return user_->err();
  }
  const char* path() const { return path_.get(); }
  TyrnDBConnectionHandle* conn() const { return admin_->tydbConn; }
  FenClient* client() const { return admin_->tydbConn->fenClient(); }

 private:
  TyrnDBAdminHandle* admin_ = nullptr;
  std::unique_ptr<char[]> path_;
  std::unique_ptr<ScopedApiCommonUser> user_;
};

TyrnDBColDescHandle* DescOf(const void* d) {
  return liveHandleOrTrace<TyrnDBColDescHandle>(
      d, COLDESC, INVAL_OP, "column descriptor handle is NULL", "column descriptor");
}

using FamilyChange = int (*)(FenClient*, const FidMsg*, const char*, const ColumnFamilyAttr*);

int32_t ChangeFamily(const void* admin, const char* tableName, const void* family,
                     FamilyChange change) {
  TableCall call(admin, tableName);
  if (call.err() != 0) return call.err();
  TyrnDBColDescHandle* d = DescOf(family);
  if (d == nullptr) return EINVAL;
  call.conn()->expireTable(call.path());
  char* trail = nullptr;
  int err = 0;
  Inode* inode = apiCommonOpenTable(call.client(), call.path(), &trail, &err);
  free(trail);
  if (inode == nullptr || err != 0) {
    if (err == 0) err = EIO;
    TRACE(LibHdfsApi, Err, "Could not open table %s. err = %s(%lld)", call.path(), STRERROR(err),
          static_cast<long long>(err));
    if (inode != nullptr) call.client()->Close(inode, true);
    return PositiveCode(err);
  }
  err = change(call.client(), &inode->primaryFid(), d->familyName.get(), &d->schFamily);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Could not change column family of table %s: %s(%lld)", tableName,
          STRERROR(err), static_cast<long long>(err));
  }
  call.client()->Close(inode, true);
  return PositiveCode(err);
}

// Enable and disable: the flag of the table's open inode.
int32_t SetEnabled(const void* admin, const char* tableName, bool enabled) {
  TableCall call(admin, tableName);
  if (call.err() != 0) return call.err();
  int err = call.conn()->setTableEnabled(call.path(), enabled);
  if (err != 0 && enabled) {
    TRACE(LibHdfsApi, Err, "Could not enable table %s: %s(%d)", tableName, STRERROR(err), err);
  } else if (err != 0) {
    TRACE(LibHdfsApi, Err, "Could not disable table %s: %s(%d)", tableName, STRERROR(err), err);
  }
  return PositiveCode(err);
}

}  // namespace

extern "C" TYRN_EXPORT int32_t tydb_admin_create(tydb_connection_t connection,
                                                 tydb_admin_t* admin_ptr) {
  auto* conn = liveHandleOrTrace<TyrnDBConnectionHandle>(connection, CONNECTION, INVAL_OP,
                                                         "connection handle is NULL", "connection");
  if (conn == nullptr) return EINVAL;
  if (admin_ptr == nullptr) {
    TRACE(LibHdfsApi, Err, "admin pointer is NULL");
    return EINVAL;
  }
  *admin_ptr = handOut(conn->getAdminHandle());
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_admin_destroy(tydb_admin_t admin, hb_admin_disconnection_cb cb,
                                                  void* userContext) {
  // The program's handle ends here; the admin goes once its destroy has run.
  auto* a = handleAs<TyrnDBAdminHandle>(admin, ADMIN);
  if (a != nullptr && !endHandle(admin, HandleKind(ADMIN))) a = nullptr;
  if (a == nullptr) {
    traceNotLive(admin, "admin handle is NULL", "admin");
    if (cb != nullptr) cb(EINVAL, nullptr, userContext);
    return 0;
  }
  if (!a->queueDestroy(cb, userContext)) {
    TRACE(LibHdfsApi, Warn,
          "An asynchronous disconnect operation is already in progress. The results of this "
          "destroy operation will be non-deterministic");
    if (cb != nullptr) cb(EINVAL, admin, userContext);
  }
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_admin_table_exists(const tydb_admin_t admin, const char*,
                                                       const char* tableName) {
  TableCall call(admin, tableName);
  if (call.err() != 0) return call.err();
  return lookupattr(call.client(), call.path(), false);
}

extern "C" TYRN_EXPORT int32_t tydb_admin_table_delete(const tydb_admin_t admin, const char*,
                                                       const char* tableName) {
  TableCall call(admin, tableName);
  if (call.err() != 0) return call.err();
  call.conn()->expireTable(call.path());
  return remove(call.client(), call.path(), false);
}

extern "C" TYRN_EXPORT int32_t tydb_admin_table_create(const tydb_admin_t admin, const char*,
                                                       const char* tableName,
                                                       const tydb_columndesc* families,
                                                       const size_t numFamilies) {
  TableCall call(admin, tableName);
  if (call.err() != 0) return call.err();
  if (numFamilies > 0 && families == nullptr) {
    TRACE(LibHdfsApi, Err, "column descriptors are NULL");
    return EINVAL;
  }
  for (size_t i = 0; i < numFamilies; i++) {
    if (DescOf(families[i]) == nullptr) return EINVAL;
  }
  FidMsg fid;
  int err = apiCommonCreateTable(call.client(), call.path(), &fid, nullptr, kTableMode, nullptr,
                                 nullptr, nullptr, 0, kNoAuditSetting);
  if (err != 0) {
    TRACE(LibHdfsApi, Debug, "CreateTable failed with error: %s(%lld)", STRERROR(err),
          static_cast<long long>(err));
    return PositiveCode(err);
  }
  for (size_t i = 0; i < numFamilies; i++) {
    TyrnDBColDescHandle* d = DescOf(families[i]);
    err = apiCommonCreateColumnFamily(call.client(), &fid, d->familyName.get(), &d->schFamily);
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Could not create column family of table %s: %s(%lld)", tableName,
            STRERROR(err), static_cast<long long>(err));
      return PositiveCode(err);
    }
  }
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_admin_table_add_column_family(const tydb_admin_t admin,
                                                                  const char*,
                                                                  const char* tableName,
                                                                  const tydb_columndesc family) {
  return ChangeFamily(admin, tableName, family, &apiCommonCreateColumnFamily);
}

extern "C" TYRN_EXPORT int32_t tydb_admin_table_modify_column_family(const tydb_admin_t admin,
                                                                     const char*,
                                                                     const char* tableName,
                                                                     const tydb_columndesc family) {
  return ChangeFamily(admin, tableName, family, &apiCommonModifyColumnFamily);
}

extern "C" TYRN_EXPORT int32_t tydb_admin_table_enable(const tydb_admin_t admin, const char*,
                                                       const char* tableName) {
  return SetEnabled(admin, tableName, true);
}

extern "C" TYRN_EXPORT int32_t tydb_admin_table_disable(const tydb_admin_t admin, const char*,
                                                        const char* tableName) {
  return SetEnabled(admin, tableName, false);
}

extern "C" TYRN_EXPORT int32_t tydb_admin_table_enabled(const tydb_admin_t admin, const char*,
                                                        const char* tableName) {
  TableCall call(admin, tableName);
  if (call.err() != 0) return call.err();
  bool enabled = false;
  int err = call.conn()->isTableEnabled(call.path(), &enabled);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Could not check if table %s is enabled: %s(%d)", tableName,
          STRERROR(err), err);
    return PositiveCode(err);
  }
  return enabled ? 0 : kTableDisabled;
}
