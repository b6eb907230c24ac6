#include "fs/client/fileclient/cc/libhbase/admin.h"

#include <cstring>

#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/trace_output.h"

namespace tyrn::fs::db {

TyrnDBAdminHandle::TyrnDBAdminHandle(TyrnDBConnectionHandle* conn)
    : TyrnDBHandle(ADMIN), tydbConn(conn) {}

TyrnDBAdminHandle::~TyrnDBAdminHandle() { tydbConn->release(); }

bool TyrnDBAdminHandle::queueDestroy(hb_admin_disconnection_cb cb, void* context) {
  {
    MutexLock l(&adminHandleMtx);
    if (destroyQueued) return false;
    destroyQueued = true;
    disconnectCb = cb;
    userContext = context;
  }
  // Waits for room while the pool queue is full; without a pool the caller's
  // thread does the work.
  if (!TyrnThreadPool::EnqueueHandle(this, false)) doWork();
  return true;
}

void TyrnDBAdminHandle::doWork() {
  hb_admin_disconnection_cb cb;
  void* context;
  {
    MutexLock l(&adminHandleMtx);
    cb = disconnectCb;
    context = userContext;
    disconnectCb = nullptr;
  }
  tydbConn->removeAdminHandle();
  FlushTraceOutput();
  if (cb != nullptr) cb(0, this, context);
  delete this;
}

TyrnDBColDescHandle::TyrnDBColDescHandle(const byte_t* family, size_t len)
    : TyrnDBHandle(COLDESC), familyName(new char[len + 1]) {
  std::memcpy(familyName.get(), family, len);
  familyName[len] = '\0';
}

}  // namespace tyrn::fs::db
