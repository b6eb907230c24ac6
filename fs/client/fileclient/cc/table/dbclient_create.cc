// Table creation: the create request to the master of the parent's
// container, and for a pre-split table the tablets crafted at the split
// keys and the link into the parent directory.
#include "fs/client/fileclient/cc/table/dbclient_create.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/table_admin.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

constexpr uint16_t kFileProgram = 28;

// The request's fields common to both forms; the credentials' error.
int FillCreate(FenClient* client, const FidMsg* pfid, const char* user, int mode,
               const TableAttr* attr, const TableAces* aces, int auditValue,
               TableCreateRequest* req) {
  *req->mutable_parent() = *pfid;
  SetattrMsg* sattr = req->mutable_sattr();
  sattr->set_mode(static_cast<uint32_t>(mode));
  if (auditValue != -1) sattr->set_audit(auditValue == 1);
  if (attr != nullptr) *req->mutable_tattr() = *attr;
  if (aces != nullptr) *req->mutable_tableaces() = *aces;
  return client->AddCredentials(req->mutable_creds(), user, sattr);
}

// Sends the create; a good reply must name the table and its first tablet.
int SendCreate(FenClient* client, const FidMsg* pfid, const TableCreateRequest& req,
               TableCreateResponse* resp) {
  TableCall call(TableCreateProc, "TableCreateProc", BindingMode::kMasterFirst, *pfid, req, resp);
  int err = call.Send(client);
  if (err == 0 && (!resp->has_child() || !resp->has_tablet())) err = EIO;
  return err;
}

// Whether `a` sorts below `b`: unsigned bytes over the shorter length, then
// the shorter first.
bool Below(const StringRef& a, const StringRef& b) { return a.cmp(b) < 0; }

}  // namespace

int FenClient::CreateTableRPC(const char* name, const FidMsg* pfid, const char* user, int mode,
                              const TableAttr* attr, const TableAces* aces, FidMsg* fid,
                              int auditValue) {
  const FidNums p(*pfid);
  TRACE(Client, Debug, "-- Enter CreateTable -- table %s, pfid %llu.%llu.%llu", name, p.cid,
        p.cinum, p.uniq);
  TableCreateRequest req;
  req.set_name(name);
  TableCreateResponse resp;
  int err = FillCreate(this, pfid, user, mode, attr, aces, auditValue, &req);
  if (err == 0) err = SendCreate(this, pfid, req, &resp);
  if (err == 0) {
    *fid = resp.child();
  } else {
    TRACE(Client, Err, "CreateTable failed for table %s, error %s(%lld) for fid %llu.%llu.%llu",
          name, STRERROR(std::abs(err)), static_cast<ll>(err), p.cid, p.cinum, p.uniq);
  }
  TRACE(Client, Debug, "-- Exit CreateTable -- table %s, pfid %llu.%llu.%llu, error = %lld", name,
        p.cid, p.cinum, p.uniq, static_cast<ll>(err));
  return err;
}

namespace {

// Crafts the tablets [key i, key i + 1) after the first one.
int CraftTablets(FenClient* client, const char* name, const FidMsg* pfid, const FidMsg& table,
                 uint32_t firstCid, const char* user, const TableAttr* attr,
                 const StringRef* splitKeys, int nsplits) {
  const FidNums p(*pfid);
  TabletCraftRequest req;
  *req.mutable_table() = table;
  if (int err = client->AddCredentials(req.mutable_creds(), user, nullptr)) {
    TRACE(Client, Err, "CreateTablet failed name %s, pfid %llu.%llu.%llu, error = %lld", name,
          p.cid, p.cinum, p.uniq, static_cast<ll>(err));
    return err;
  }
  if (attr != nullptr) *req.mutable_tattr() = *attr;
  uint32_t prevCid = firstCid;
  for (int i = 0; i < nsplits; i++) {
    req.set_startkey(splitKeys[i].data_, splitKeys[i].size_);
    if (i + 1 < nsplits) {
      req.set_endkey(splitKeys[i + 1].data_, splitKeys[i + 1].size_);
    } else {
      req.clear_endkey();
    }
    req.set_prevcid(prevCid);
    TRACE(Client, Debug, "Creating tablet for split %lld", static_cast<ll>(i));
    TabletCraftResponse resp;
    // The table's tablets are placed from the parent's container.
    TableCall call(TabletCraftProc, "TabletCraftProc", BindingMode::kMasterFirst, *pfid, req,
                   &resp);
    int err = call.Send(client);
    if (err == 0 && !resp.has_tablet()) err = EIO;
    if (err != 0) {
      TRACE(Client, Err, "CreateTablet failed name %s, pfid %llu.%llu.%llu, error = %lld", name,
            p.cid, p.cinum, p.uniq, static_cast<ll>(err));
      return err;
    }
    prevCid = resp.tablet().cid();
  }
  return 0;
}

// The link is a file-server request sent through the table call, so its
// no-server trace is the table form, naming the file program and procedure.
void TraceConnectNoServer(const RpcExchange& x, void* /*arg*/) {
  const FidNums f(*x.fid);
  TRACE(Client, Err, "Rpc failed, %lld.%lld, no server found for cid %llu fid %llu.%llu.%llu",
        static_cast<ll>(x.program), static_cast<ll>(x.procedure), f.cid, f.cid, f.cinum, f.uniq);
}

// Links the new table into its parent directory under `name`.
int ConnectTable(FenClient* client, const char* name, const FidMsg* pfid, const FidMsg& table,
                 const char* user) {
  DirConnectRequest req;
  *req.mutable_parent() = *pfid;
  *req.mutable_child() = table;
  req.set_name(name);
  DirConnectResponse resp;
  int err = client->AddCredentials(req.mutable_creds(), user, nullptr);
  if (err == 0) {
    TableCall call(TableCreateProc, "DirConnectProc", BindingMode::kMasterFirst, *pfid, req, &resp);
    call.program = kFileProgram;
    call.procedure = DirConnectProc;
    call.noServerTrace = &TraceConnectNoServer;
    err = call.Send(client);
  }
  if (err != 0) {
    const FidNums p(*pfid);
    TRACE(Client, Err, "DirConnect failed for table %s, pfid %llu.%llu.%llu, error = %lld", name,
          p.cid, p.cinum, p.uniq, static_cast<ll>(err));
  }
  return err;
}

}  // namespace

int FenClient::CreatePreSplitTableRPC(const char* name, const FidMsg* pfid, const char* user,
                                      int mode, const TableAttr* attr, const TableAces* aces,
                                      const StringRef* splitKeys, int nsplits, FidMsg* fid,
                                      int auditValue) {
  const FidNums p(*pfid);
  TRACE(Client, Debug, "-- Enter CreatePreSplitTable -- table %s, pfid %llu.%llu.%llu", name, p.cid,
        p.cinum, p.uniq);
  int err = 0;
  for (int i = 0; i < nsplits && err == 0; i++) {
    if (splitKeys[i].empty()) {
      // An empty key is the start of the key space, where the first tablet
      // already begins.
      TRACE(Client, Err,
            "CreatePreSplitTable name %s, pfid %llu.%llu.%llu empty split key at idx %lld", name,
            p.cid, p.cinum, p.uniq, static_cast<ll>(i));
      err = EINVAL;
    } else if (i > 0 && !Below(splitKeys[i - 1], splitKeys[i])) {
      TRACE(Client, Err,
            "CreatePreSplitTable name %s, pfid %llu.%llu.%llu splitKeys not sorted, key at idx "
            "%lld <= key at idx %lld",
            name, p.cid, p.cinum, p.uniq, static_cast<ll>(i), static_cast<ll>(i - 1));
      err = EINVAL;
    }
  }
  TableCreateRequest req;
  TableCreateResponse resp;
  if (err == 0) {
    req.set_skipdirconnect(true);
    if (nsplits > 0) req.set_endkeyforinitialtablet(splitKeys[0].data_, splitKeys[0].size_);
    err = FillCreate(this, pfid, user, mode, attr, aces, auditValue, &req);
    if (err == 0) err = SendCreate(this, pfid, req, &resp);
    if (err != 0) {
      TRACE(Client, Err, "CreateTable failed name %s, pfid %llu.%llu.%llu, error = %lld", name,
            p.cid, p.cinum, p.uniq, static_cast<ll>(err));
    }
  }
  if (err == 0) {
    err = CraftTablets(this, name, pfid, resp.child(), resp.tablet().cid(), user, attr, splitKeys,
                       nsplits);
  }
  if (err == 0) err = ConnectTable(this, name, pfid, resp.child(), user);
  if (err == 0) *fid = resp.child();
  TRACE(Client, Debug, "-- Exit CreatePreSplitTable -- table %s, pfid %llu.%llu.%llu, error = %lld",
        name, p.cid, p.cinum, p.uniq, static_cast<ll>(err));
  return err;
}

namespace {

void TraceNoName(const char* path, const FidNums& f) {
  TRACE(ApiCommon, Err,
        "CreateTable failed, Cannot set name for the table %s, fid = %llu.%llu.%llu", path, f.cid,
        f.cinum, f.uniq);
}

// The directory that receives the table at `path`.
int ParentDirectory(FenClient* client, const char* path, const FidNums& f, FidMsg* pfid) {
  FenClntFileAttr pattr;
  int err = client->GetParentFid(path, pfid, &pattr);
  if (err != 0) {
    TRACE(ApiCommon, Err, "CreateTable failed to get Parent fid for path %s, fid = %llu.%llu.%llu",
          path, f.cid, f.cinum, f.uniq);
    return err;
  }
  if (pattr.fileType != FTDirectory) {
    const FidNums pf(*pfid);
    TRACE(ApiCommon, Err,
          "CreateTable failed invalid parent path not a directory %s, fid = %llu.%llu.%llu", path,
          pf.cid, pf.cinum, pf.uniq);
    return EINVAL;
  }
  return 0;
}

}  // namespace

int apiCommonCreateTable(FenClient* fenClient, const char* path, FidMsg* fid, const char* user,
                         int mode, TableAttr* attr, TableAces* aces, StringRef* splitKeys,
                         uint32_t nSplits, int auditValue) {
  // An entry point of the C and Java front ends: what they pass is checked.
  if (fenClient == nullptr || path == nullptr || fid == nullptr) return EINVAL;
  const FidNums f(*fid);
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    TraceNoName(path, f);
    return EINVAL;
  }
  FidMsg pfid;
  if (int err = ParentDirectory(fenClient, path, f, &pfid)) return err;
  const char* name = slash + 1;
  if (*name == '\0') {
    TraceNoName(path, f);
    return EINVAL;
  }
  if (splitKeys != nullptr) {
    if (nSplits > static_cast<uint32_t>(INT32_MAX)) return EINVAL;
    return fenClient->CreatePreSplitTableRPC(name, &pfid, user, mode, attr, aces, splitKeys,
                                             static_cast<int>(nSplits), fid, auditValue);
  }
  return fenClient->CreateTableRPC(name, &pfid, user, mode, attr, aces, fid, auditValue);
}

}  // namespace tyrn::fs
