// The administration calls of one table or tablet: the column-family
// listing, family changes, attributes, tablet statistics, split, merge,
// compaction, schema refresh, and the bulk loader's imports. Each is one
// master-first call on the container of the fid it is given.
#include <cerrno>
#include <cstdlib>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_import.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// The most column families a table may have; the server refuses more with
// E2BIG.
constexpr ll kMaxColumnFamilies = 64;
constexpr int kLastCompactionType = ForcedCompactionDeleteRange;

// One administration call: the caller's credentials, then master-first on
// the container of `fid`. A credentials error ends it unsent.
template <class Request, class Response>
int AdminCall(FenClient* client, DBProg proc, const char* procName, const FidMsg& fid, Request* req,
              Response* resp) {
  int err = client->AddCredentials(req->mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  TableCall call(proc, procName, BindingMode::kMasterFirst, fid, *req, resp);
  return call.Send(client);
}

// A bulk loader's import: sent as the loader filled it, every try sends,
// and a stale or moved tablet ends the call at once.
template <class Request, class Response>
int ImportCall(FenClient* client, DBProg proc, const char* procName, const FidMsg& fid,
               const Request& req, Response* resp) {
  static constexpr int kFinal[] = {ESTALE, ERANGE};
  TableCall call(proc, procName, BindingMode::kMasterFirst, fid, req, resp);
  call.noServerForm = NoServerForm::kCidOnly;
  call.askLiveness = false;
  call.timing = false;
  call.stopOnRejected = false;
  call.stopStatuses = kFinal;
  return call.Send(client);
}

const char* ErrText(int err) { return STRERROR(std::abs(err)); }

}  // namespace

// After a change of its families the table's schema cache loads them again,
// and the table's buffered writes and puts are flushed. What the refresh and
// the close return does not change the change's success.
void FenClient::RefreshLocalSchema(const FidMsg& tFid) {
  InodeRef ref = itab_.CreateOrUpdate(tFid, nullptr, nullptr, true, false, false);
  if (!ref) return;
  Inode* inode = ref.release();
  TableStateOf(inode)->UpdateSchema(this);
  Close(inode, true);
}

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

namespace tyrn::fs {

int FenClient::TabletStat(const FidMsg& tFid, TabletStatResponse* statResp) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter TabletStat -- table %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  TabletStatRequest req;
  *req.mutable_tablet() = tFid;
  int err = AdminCall(this, TabletStatProc, "TabletStatProc", tFid, &req, statResp);
  if (err == 0) {
    TRACE(Client, Debug, "TabletStat: success");
  } else {
    TRACE(Client, Err, "TabletStat failed, error %s(%lld), tablet %llu.%llu.%llu", ErrText(err),
          static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  }
  TRACE(Client, Debug, "-- Exit TabletStat -- table %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  return err;
}

int FenClient::MergeTableRegion(const FidMsg& tFid) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter MergeTableRegion -- region %llu.%llu.%llu", n.cid, n.cinum,
        n.uniq);
  TabletMergeRequest req;
  *req.mutable_tablet() = tFid;
  TabletMergeResponse resp;
  int err = AdminCall(this, TabletMergeProc, "TabletMergeProc", tFid, &req, &resp);
  if (err == 0) {
    TRACE(Client, Debug, "MergeTableRegion success");
  } else {
    TRACE(Client, Err, "MergeTableRegion failed with error %s(%lld) for region %llu.%llu.%llu",
          ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  }
  TRACE(Client, Debug, "-- Exit MergeTableRegion -- region %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  return err;
}

int FenClient::PackTableRegion(const FidMsg& tFid, int comtype) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter PackTableRegion -- region %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  int err = EINVAL;
  // The request's type field takes only the compaction types.
  if (comtype >= 0 && comtype <= kLastCompactionType) {
    TabletCompactRequest req;
    *req.mutable_tablet() = tFid;
    req.set_type(static_cast<ForcedCompactionType>(comtype));
    TabletCompactResponse resp;
    err = AdminCall(this, TabletCompactProc, "TabletCompactProc", tFid, &req, &resp);
  }
  if (err == 0) {
    TRACE(Client, Debug, "PackTableRegion success");
  } else {
    TRACE(Client, Err, "PackTableRegion failed with error %s(%lld) for region %llu.%llu.%llu",
          ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  }
  TRACE(Client, Debug, "-- Exit PackTableRegion -- region %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  return err;
}

int FenClient::SplitTableRegion(const FidMsg& tFid, bool ignoreRegionTooSmallError) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter SplitTableRegion -- region %llu.%llu.%llu", n.cid, n.cinum,
        n.uniq);
  TabletSplitRequest req;
  *req.mutable_tablet() = tFid;
  TabletSplitResponse resp;
  int err = AdminCall(this, TabletSplitProc, "TabletSplitProc", tFid, &req, &resp);
  if (err == EINVAL && ignoreRegionTooSmallError && resp.has_regiontoosmall() &&
      resp.regiontoosmall()) {
    TRACE(Client, Debug,
          "SplitTableRegion failed because region is too small for region %llu.%llu.%llu. "
          "Ignoring the error as caller passed flag to ignore region too small error.",
          n.cid, n.cinum, n.uniq);
    err = 0;
  } else if (err == 0) {
    TRACE(Client, Debug, "SplitTableRegion success");
  } else {
    TRACE(Client, Err, "SplitTableRegion failed with error %s(%lld) for region %llu.%llu.%llu",
          ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  }
  TRACE(Client, Debug, "-- Exit SplitTableRegion -- region %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  return err;
}

int FenClient::SchemaRefresh(const FidMsg& tablet, uint64_t vn) {
  const FidNums n(tablet);
  TRACE(Client, Debug, "-- Enter SchemaRefresh -- region %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  SchemaRefreshRequest req;
  *req.mutable_tablet() = tablet;
  req.set_vn(vn);
  SchemaRefreshResponse resp;
  int err = AdminCall(this, SchemaRefreshProc, "SchemaRefreshProc", tablet, &req, &resp);
  if (err == 0) {
    TRACE(Client, Debug, "SchemaRefresh: success");
  } else {
    TRACE(Client, Err, "SchemaRefresh failed, error %s(%lld) for fid %llu.%llu.%llu", ErrText(err),
          static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  }
  TRACE(Client, Debug, "-- Exit SchemaRefresh -- region %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  return err;
}

int FenClient::ModifyTableAttr(const FidMsg& tFid, const TableAttr* attr, const TableAces* aces,
                               bool genUuid, uint64_t* vnp) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter ModifyTableAttr -- table %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  AttrModifyRequest req;
  *req.mutable_table() = tFid;
  if (attr != nullptr) *req.mutable_attr() = *attr;
  if (aces != nullptr && (aces->aces_size() > 0 || aces->defaultcolumnfamilyaces_size() > 0)) {
    *req.mutable_tableaces() = *aces;
  }
  if (genUuid) req.set_genuuid(true);
  AttrModifyResponse resp;
  int err = AdminCall(this, AttrModifyProc, "AttrModifyProc", tFid, &req, &resp);
  if (err == 0) {
    TRACE(Client, Debug, "ModifyTableAttr success");
    *vnp = resp.vn();
  } else if (err == EOPNOTSUPP) {
    TRACE(Client, Err,
          "ModifyTableAttr failed, cannot change table type, it can be set only at table "
          "creation.\n error %s(%lld) for fid %llu.%llu.%llu",
          ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  } else {
    TRACE(Client, Err, "ModifyTableAttr failed, error %s(%lld) for fid %llu.%llu.%llu",
          ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  }
  TRACE(Client, Debug, "-- Exit ModifyTableAttr -- table %llu.%llu.%llu", n.cid, n.cinum, n.uniq);
  return err;
}

int FenClient::DeleteColumnFamily(const FidMsg& tFid, const char* cfname) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter DeleteColumnFamily name %s, table %llu.%llu.%llu", cfname, n.cid,
        n.cinum, n.uniq);
  ColumnFamilyDeleteRequest req;
  *req.mutable_table() = tFid;
  req.set_cfname(cfname);
  ColumnFamilyDeleteResponse resp;
  int err = AdminCall(this, ColumnFamilyDeleteProc, "ColumnFamilyDeleteProc", tFid, &req, &resp);
  if (err != 0) {
    TRACE(Client, Err,
          "ColumnFamilyDelete failed for name %s, error %s(%lld) for fid %llu.%llu.%llu", cfname,
          ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
    return err;
  }
  TRACE(Client, Debug, "ColumnFamilyDelete: Column %s, success", cfname);
  RefreshLocalSchema(tFid);
  return 0;
}

int FenClient::ModifyColumnFamily(const FidMsg& tFid, const char* cfname,
                                  const ColumnFamilyAttr& schFamily) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter ModifyColumnFamily -- cfname %s, table %llu.%llu.%llu", cfname,
        n.cid, n.cinum, n.uniq);
  ColumnFamilyModifyRequest req;
  *req.mutable_table() = tFid;
  req.set_cfname(cfname);
  *req.mutable_schfamily() = schFamily.schfamily();
  *req.mutable_cfattr() = schFamily;
  ColumnFamilyModifyResponse resp;
  int err = AdminCall(this, ColumnFamilyModifyProc, "ColumnFamilyModifyProc", tFid, &req, &resp);
  if (err != 0) {
    TRACE(Client, Err,
          "ColumnFamilyModify failed for column family %s, error %s(%lld) for fid %llu.%llu.%llu",
          cfname, ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  } else {
    TRACE(Client, Debug, "ColumnFamilyModify: cfname %s, success", cfname);
    RefreshLocalSchema(tFid);
  }
  TRACE(Client, Debug, "-- Exit ModifyColumnFamily -- cfname %s, table %llu.%llu.%llu", cfname,
        n.cid, n.cinum, n.uniq);
  return err;
}

int FenClient::CreateColumnFamily(const FidMsg& tFid, const char* cfname,
                                  const ColumnFamilyAttr& schFamily) {
  const FidNums n(tFid);
  TRACE(Client, Debug, "-- Enter CreateColumnFamily -- cfname %s, table %llu.%llu.%llu", cfname,
        n.cid, n.cinum, n.uniq);
  ColumnFamilyCreateRequest req;
  *req.mutable_table() = tFid;
  *req.mutable_schfamily() = schFamily.schfamily();
  req.mutable_schfamily()->set_name(cfname);
  *req.mutable_cfattr() = schFamily;
  req.mutable_cfattr()->mutable_schfamily()->set_name(cfname);
  ColumnFamilyCreateResponse resp;
  int err = AdminCall(this, ColumnFamilyCreateProc, "ColumnFamilyCreateProc", tFid, &req, &resp);
  if (err == E2BIG) {
    TRACE(Client, Err,
          "ColumnFamilyCreate failed for column family %s, number of column families exceeds the "
          "maximum supported value (%lld) for fid %llu.%llu.%llu",
          cfname, kMaxColumnFamilies, n.cid, n.cinum, n.uniq);
    err = EINVAL;
  } else if (err != 0) {
    TRACE(Client, Err,
          "ColumnFamilyCreate failed for column family %s, error %s(%lld) for fid %llu.%llu.%llu",
          cfname, ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  } else {
    TRACE(Client, Debug, "ColumnFamilyCreate: cfname %s, success", cfname);
    RefreshLocalSchema(tFid);
  }
  TRACE(Client, Debug, "-- Exit CreateColumnFamily -- cfname %s, table %llu.%llu.%llu", cfname,
        n.cid, n.cinum, n.uniq);
  return err;
}

int FenClient::SendSegmentImportRequest(const FidMsg& fid, const ImportSegmentRequest& req,
                                        ImportSegmentResponse* resp) {
  int err = ImportCall(this, ImportSegmentProc, "ImportSegmentProc", fid, req, resp);
  if (err != 0) {
    const FidNums n(fid);
    TRACE(Client, Err, "ImportSegmentProc failed with error %s(%lld) for fid %llu.%llu.%llu",
          ErrText(err), static_cast<ll>(err), n.cid, n.cinum, n.uniq);
  }
  return err;
}

int FenClient::SendBucketImportRequest(const FidMsg& fid, const ImportBucketRequest& req,
                                       ImportBucketResponse* resp) {
  return ImportCall(this, ImportBucketProc, "ImportBucketProc", fid, req, resp);
}

}  // namespace tyrn::fs
