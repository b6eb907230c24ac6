// The lazy fetch of a table inode's table attributes, and the one request
// that reads a table's schema and attributes (table program 35).
#include <cerrno>
#include <cstdlib>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint16_t kTableProgram = 35;
constexpr uint16_t kGetTableSchemaProc = 22;

}  // namespace

int FenClient::GetTableAttr(const FidMsg* tFid, bool wantUpstreams,
                            GetTableSchemaResponse* schemaResp) {
  TRACE(Client, Debug, "-- Enter GetTableAttr -- table %llu.%llu.%llu",
        static_cast<ull>(tFid->cid()), static_cast<ull>(tFid->cinum()),
        static_cast<ull>(tFid->uniq()));
  GetTableSchemaRequest req;
  *req.mutable_table() = *tFid;
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err == 0) {
    req.set_wantcfs(false);
    req.set_wantattr(true);
    req.set_wantaces(true);
    req.set_wantupstreams(wantUpstreams);
    RpcExchange x;
    x.program = kTableProgram;
    x.procedure = kGetTableSchemaProc;
    x.procName = "GetTableSchemaProc";
    x.request = &req;
    x.response = schemaResp;
    x.status = RpcExchange::StatusOf<GetTableSchemaResponse>;
    x.fid = tFid;
    x.noBinding = NoBindingResult::kNegatedCacheError;
    x.stopOnRejected = true;
    err = SendRpc(&x);
  }
  if (err != 0) {
    TRACE(Client, Err, "GetTableAttr failed for table error %s(%lld) for fid %llu.%llu.%llu",
          STRERROR(std::abs(err)), static_cast<ll>(err), static_cast<ull>(tFid->cid()),
          static_cast<ull>(tFid->cinum()), static_cast<ull>(tFid->uniq()));
  } else {
    TRACE(Client, Debug, "GetTableAttr: success");
  }
  TRACE(Client, Debug, "-- Exit GetTableAttr -- table %llu.%llu.%llu",
        static_cast<ull>(tFid->cid()), static_cast<ull>(tFid->cinum()),
        static_cast<ull>(tFid->uniq()));
  return err;
}

int FenClient::FetchTableAttr(const FidMsg& tFid, TableAttr* attr) {
  GetTableSchemaResponse resp;
  int err = GetTableAttr(&tFid, false, &resp);
  if (err == 0 && !resp.has_attr()) err = EIO;
  if (err == 0) *attr = resp.attr();
  return err;
}

bool FenClient::setTableAttr(Inode* inode) {
  const FidMsg& fid = inode->primaryFid();
  GetTableSchemaResponse resp;
  int err = GetTableAttr(&fid, false, &resp);
  if (err == 0 && resp.status() == 0) {
    inode->setTableAttr(resp.attr());
    return true;
  }
  TRACE(Client, Err, "Get Table Attr failed with err=%lld or %lld for %llu.%llu.%llu",
        static_cast<ll>(err), static_cast<ll>(resp.status()), static_cast<ull>(fid.cid()),
        static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
  return false;
}

}  // namespace tyrn::fs
