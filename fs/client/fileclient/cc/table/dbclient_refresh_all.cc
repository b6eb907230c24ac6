// The schema refresh broadcast: after a change that gives a table a new
// schema version, the server of every tablet is told to reload it, 50
// tablets at a time, each as a job on the process write queue that goes
// out as the caller. Best effort: nothing is reported back.
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/caller_jobs.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_admin.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

// Tablets asked for per lookup of the walk.
constexpr int kRefreshBatch = 50;

// ---- Schema refresh of one tablet, as a job ----

struct SchemaRefreshWA : CallerJob {
  SchemaRefreshWA(FenClient* c, const FidMsg* t, uint64_t v) : client(c), tFid(t), vn(v) {}
  FenClient* client;
  const FidMsg* tFid;  // in the walk's current tablet list
  uint64_t vn;
  int err = 0;
};

void SchemaRefreshCB(JNIEnv* /*env*/, void* arg, int /*err*/) {
  auto* wa = static_cast<SchemaRefreshWA*>(arg);
  CallerIdentity::Scope as(wa->caller);
  wa->err = wa->client->SchemaRefresh(*wa->tFid, wa->vn);
}

// The table's name in traces: the path it was opened with.
std::string TracedTableName(Inode* inode) {
  TableState* ts = FindTableState(inode);
  return ts != nullptr ? ts->traceName() : inode->Name();
}

}  // namespace

void FenClient::RefreshSchemaOnAllTablets(Inode* inode, uint64_t vn) {
  const std::string name = TracedTableName(inode);
  TRACE(Client, Debug, "-- Enter RefreshSchemaOnAllTablets -- table %s", name.c_str());
  std::string startKey;
  TabletLookupResponse resp;
  for (;;) {
    resp.Clear();
    int err = GetTabletsRPC(inode, StringRef(startKey), kRefreshBatch, &resp);
    // A list without tablets has no end key to go on from.
    if (err != 0 || resp.status() != 0 || resp.desc_size() == 0) break;
    {
      CallerJobBatch<SchemaRefreshWA> batch;
      for (const TabletDesc& d : resp.desc()) {
        batch.Schedule(g_WriteQueue, &SchemaRefreshCB,
                       std::make_unique<SchemaRefreshWA>(this, &d.fid(), vn));
      }
      batch.Finish([](const SchemaRefreshWA&) {});
    }
    const std::string& endKey = resp.desc(resp.desc_size() - 1).endkey();
    // The last tablet ends the key space; an end key that does not pass
    // the start would ask for the same tablets again.
    if (endKey.empty() || StringRef(endKey).cmp(StringRef(startKey)) <= 0) break;
    startKey = endKey;
  }
  TRACE(Client, Debug, "-- Exit RefreshSchemaOnAllTablets -- table %s", name.c_str());
}

}  // namespace tyrn::fs
