#include "fs/client/fileclient/cc/admin/tier_chunk.h"

#include <cerrno>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr uint64_t kPrimaryBytes = 64 << 10;  // held by the primary fid

}  // namespace

int TierChunkFid(FenClient* c, Inode* inode, uint64_t offset, FidMsg* fid) {
  FenClntFileAttr a;
  inode->CopyAttrs(&a);
  if (a.chunkSize == 0 || offset < kPrimaryBytes) {
    *fid = inode->primaryFid();
    return 0;
  }
  GetFidMapRequest req;
  *req.mutable_primaryfid() = inode->primaryFid();
  req.set_chunkindex(offset / a.chunkSize);
  req.set_nchunks(1);
  if (int err = c->AddCredentials(req.mutable_creds(), nullptr, nullptr)) return err;
  GetFidMapResponse resp;
  RpcExchange x = FileExchange(GetFidMapProc, "GetFidMapProc", &req, &resp, &inode->primaryFid(),
                               BindingMode::kReplica);
  x.profileWords = " GetFidMap";
  if (int err = c->SendRpc(&x)) return err;
  fid->Clear();
  fid->set_cid(0);
  if (resp.fid_size() > 0) *fid = resp.fid(0);
  return 0;
}

}  // namespace tyrn::fs
