// The administration calls of one table or tablet: the column-family
// listing, family changes, attributes, tablet statistics, split, merge,
// compaction, schema refresh, and the bulk loader's imports. Each is one
// master-first call on the container of the fid it is given.
#include <cerrno>
#include <cstdlib>

#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_admin.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

}  // namespace

int FenClient::ListColumnFamily(const FidMsg& tFid, bool wantAces,
                                ColumnFamilyScanResponse* scanResp) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter ListColumnFamily -- table %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  ColumnFamilyScanRequest req;
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err == 0) {
    *req.mutable_table() = tFid;
    req.set_wantaces(wantAces);
    TableCall call(ColumnFamilyScanProc, "ColumnFamilyScanProc", BindingMode::kMasterFirst, tFid,
                   req, scanResp);
    err = call.Send(this);
  }
  if (err == 0) {
    TRACE(Client, Debug, "ColumnFamilyScan: success");
    // Older servers list the families only as sflist; readers take cfattrlist.
    if (scanResp->sflist_size() > 0 && scanResp->cfattrlist_size() == 0) {
      for (const SchemaFamily& f : scanResp->sflist()) {
        *scanResp->add_cfattrlist()->mutable_schfamily() = f;
      }
    }
  } else {
    TRACE(Client, Err, "ColumnFamilyScan failed, error %s(%lld)", STRERROR(std::abs(err)),
          static_cast<ll>(err));
  }
  TRACE(Client, Debug, "-- Exit ListColumnFamily -- table %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  return err;
}

}  // namespace tyrn::fs
