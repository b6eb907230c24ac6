// What gets, mutations and scanners share on their way to the pool.
#include <algorithm>
#include <string>

#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/libhbase/client.h"
#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_INTERNALS_CC);

namespace tyrn::fs::db {
namespace {

void SortForRead(TyrnCRowConstraint* rc) {
  auto& fams = rc->columnFamilies;
  std::sort(fams.begin(), fams.end(),
            [](const auto& a, const auto& b) { return sortColumnFamilyFunc(a.get(), b.get()); });
  for (auto& f : fams) {
    std::sort(f->kvs.begin(), f->kvs.end(),
              [](const auto& a, const auto& b) { return sortKeyValueFunc(a.get(), b.get()); });
  }
}

void TraceFamilies(const TyrnCRowConstraint& rc) {
  for (const auto& f : rc.columnFamilies) {
    TRACE(LibHdfsApi, Debug, "ColumnFamily: Id: %lld, Name: %s", static_cast<long long>(f->id),
          std::string(f->name()).c_str());
    for (const auto& kv : f->kvs) {
      TRACE(LibHdfsApi, Debug, "  KV: Column: %s, Value: %s",
            std::string(kv->qualifier != nullptr ? kv->qualifier : "", kv->qualLength).c_str(),
            std::string(kv->valueBytes() != nullptr ? kv->valueBytes() : "", kv->valueLength())
                .c_str());
    }
  }
}

}  // namespace

int populate_family_ids(FenClient* client, Inode* inode, TyrnCRowConstraint* rc) {
  for (auto& f : rc->columnFamilies) {
    const std::string_view name = f->name();
    int id = 0;
    int err = apiCommonGetFamilyId(client, inode, name.data(), name.size(), &id);
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Could not get column family id for %s, err = %s(%lld)",
            std::string(name).c_str(), STRERROR(err), static_cast<long long>(err));
      return err;
    }
    f->id = id;
  }
  return 0;
}

int TyrnDBOpHandle::prepareForEnqueue(const char* tablePath, TyrnCRowConstraint* rc,
                                      bool isMutation, bool* openFailed) {
  if (openFailed != nullptr) *openFailed = false;
  TyrnDBConnectionHandle* conn = tydbClient->connection();
  ScopedApiCommonUser user(conn->fenClient(), conn->userInfo());
  if (user.err() != 0) {
    TRACE(LibHdfsApi, Err, "Error setting the thread user: %s(%d)", STRERROR(user.err()),
          user.err());
    return user.err();
  }
  TyrnDBTableInode* entry = nullptr;
  int err = conn->getTyrnTableInode(tablePath, &entry);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Could not open table %s", tablePath);
    if (openFailed != nullptr) *openFailed = true;
    return err;
  }
  if (rc != nullptr) {
    err = populate_family_ids(conn->fenClient(), entry->inode, rc);
    if (err != 0) {
      TRACE(LibHdfsApi, Err, "Could not retrieve column family ids. err=%s(%lld)", STRERROR(err),
            static_cast<long long>(err));
      conn->releaseTyrnTableInode(entry);
      return err;
    }
    if (isMutation) {
      SortAndMarkCells(rc);
    } else {
      SortForRead(rc);
    }
    TraceFamilies(*rc);
  }
  tydbInode = entry;
  return 0;
}

int TyrnDBOpHandle::reenqueueHandle(TyrnCRowConstraint* rc, bool isMutation) {
  TyrnDBTableInode* old = tydbInode;
  TyrnDBConnectionHandle* conn = tydbClient->connection();
  conn->expireInode(old);
  // The entry keeps the path the table was opened under; the open inode's
  // own name is cut short.
  int err = prepareForEnqueue(old->name.c_str(), rc, isMutation);
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Could not prepare mutation request for enqueue. err = %s(%lld)",
          STRERROR(err), static_cast<long long>(err));
    return err;
  }
  conn->releaseTyrnTableInode(old);
  TyrnThreadPool::RequeueHandle(this);
  return 0;
}

bool TyrnDBOpHandle::queueOrGiveBack(TyrnDBClientHandle* client, bool isMutation) {
  if (client->enqueueOperation(this, isMutation)) return true;
  TyrnDBTableInode* entry = tydbInode;
  tydbInode = nullptr;
  client->connection()->releaseTyrnTableInode(entry);
  return false;
}

}  // namespace tyrn::fs::db
