// Nameless files that their server deletes after a time-out: the bulk
// loader's spill files.
#include <cerrno>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint32_t kDanglingMode = 0666;
constexpr uint32_t kDeleteAfterSecs = 7200;

}  // namespace

int FenClient::CreateDanglingWithTimeout(uint32_t cid, const FidMsg* parent, FileType ft,
                                         FileSubType fst, const CredentialsMsg* creds,
                                         FidMsg* retfid) {
  if (ft != FTRegular || !FileSubType_IsValid(fst) || creds == nullptr || retfid == nullptr ||
      !creds->has_uid() || creds->gids_size() == 0) {
    TRACE(Client, Err, "CreateDanglingWithTimeout: refused file type %d subtype %d in cid %u",
          static_cast<int>(ft), static_cast<int>(fst), cid);
    return EINVAL;
  }
  CreateDanglingWithTimeoutRequest req;
  req.set_cid(cid);
  req.set_ftype(FTRegular);
  SetattrMsg* sattr = req.mutable_sattr();
  sattr->set_mode(kDanglingMode);
  sattr->set_uid(creds->uid());
  sattr->set_gid(creds->gids(0));
  sattr->set_cancompress(true);
  sattr->set_chunksize(0);
  sattr->set_compressortype(FCT_LZ4);
  req.set_deleteaftersecs(kDeleteAfterSecs);
  req.set_needrespattrs(false);
  *req.mutable_creds() = *creds;
  req.set_fsubtype(fst);
  req.set_deleteflags(DeleteTypeMe);
  if (parent != nullptr) {
    TRACE(Client, Debug, "CreateDanglingwith parent tableFid %u.%u.%u\n", parent->cid(),
          parent->cinum(), parent->uniq());
    *req.mutable_parent() = *parent;
  }

  FidMsg policyFid;
  policyFid.set_cid(cid);
  policyFid.set_cinum(0);
  policyFid.set_uniq(0);
  CreateDanglingWithTimeoutResponse resp;
  RpcExchange x = FileExchange(CreateDanglingWithTimeoutProc, "CreateDanglingWithTimeoutProc,",
                               &req, &resp, &policyFid, BindingMode::kMaster);
  x.profileWords = " CreateDanglingWithTimeout";
  int err = SendRpc(&x);
  // A good reply must name the new file.
  if (err == 0 && !resp.has_child()) err = EIO;
  if (err != 0) {
    TRACE(Client, Err,
          "CreateDanglingWithTimeoutProc failed with error %s(%lld) for fid %llu.%llu.%llu",
          STRERROR(err), static_cast<ll>(err), static_cast<ull>(cid), 0ull, 0ull);
    return err;
  }
  *retfid = resp.child();
  return 0;
}

}  // namespace tyrn::fs
