// An admin of a connection: synchronous table calls on the caller's thread,
// and a destroy completed on a pool thread through the caller's callback.
// The admin holds the connection's state until it is freed.
#pragma once

#include <memory>

#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/common/mutex.h"
#include "fs/proto/table_schema.pb.h"
#include "tyrn/hbase.h"

namespace tyrn::fs::db {

class TyrnDBConnectionHandle;

class TyrnDBAdminHandle : public TyrnDBHandle {
 public:
  explicit TyrnDBAdminHandle(TyrnDBConnectionHandle* conn);
  ~TyrnDBAdminHandle() override;

  // Frees the admin after its callback.
  void doWork() override;
  // Queues the destroy once: false when one is queued already.
  bool queueDestroy(hb_admin_disconnection_cb cb, void* context) EXCLUDES(adminHandleMtx);

  TyrnDBConnectionHandle* const tydbConn;

 private:
  Mutex adminHandleMtx;
  bool destroyQueued GUARDED_BY(adminHandleMtx) = false;
  hb_admin_disconnection_cb disconnectCb GUARDED_BY(adminHandleMtx) = nullptr;
  void* userContext GUARDED_BY(adminHandleMtx) = nullptr;
};

// A column family's name and settings for create, add and modify.
class TyrnDBColDescHandle : public TyrnDBHandle {
 public:
  TyrnDBColDescHandle(const byte_t* family, size_t len);

  const std::unique_ptr<char[]> familyName;
  ColumnFamilyAttr schFamily;
};

}  // namespace tyrn::fs::db
