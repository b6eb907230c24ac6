// Attribute reads: the inode table as a short-lived cache in front of the
// file server's getattr, and the size of a file as its server knows it.
#include <algorithm>
#include <cerrno>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;

// One getattr of `fid` for `userName`. A good reply must carry the
// attributes: one without them is EIO.
int Getattr(FenClient* c, const FidMsg* fid, const char* userName, const char* words,
            GetattrResponse* resp) {
  GetattrRequest req;
  *req.mutable_node() = *fid;
  int err = c->AddCredentials(req.mutable_creds(), userName, nullptr);
  if (err != 0) return err;
  RpcExchange x = FileExchange(GetattrProc, "GetattrProc", &req, resp, fid, BindingMode::kReplica);
  x.profileWords = words;
  err = c->SendRpc(&x);
  if (err == 0 && !resp->has_attr()) err = EIO;
  if (err == 0) {
    TRACE(Client, Debug, "mtime = %llu", static_cast<ull>(resp->attr().mtime().sec()));
  }
  return err;
}

}  // namespace

int FenClient::GetAttr(FidMsg* fid, FenClntFileAttr* fattr, const char* userName) {
  TRACE(Client, Debug, ">Getattr: fid %llu.%llu.%llu", static_cast<ull>(fid->cid()),
        static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()));
  bool usable = false;
  if (itab_.FillFattrFromInodeCache(*fid, fattr, isFuseClient_, &usable) == 0 && usable) {
    TRACE(Client, Debug, ">Getattr: attributes filled from cache");
    return 0;
  }
  AttrFence fence = itab_.FenceAttrs(fid);
  int err = DoGetAttr(fid, fattr, userName);
  if (err != 0) return err;
  itab_.Cache(*fid, fattr, nullptr, true, &fence);
  // The caller sees the size kept, not one that may predate a write.
  if (fence.hold) fattr->fileSize = std::max(fattr->fileSize, fence.hold->FileSize());
  return 0;
}

int FenClient::GetAttrFromCache(const FidMsg& fid, FenClntFileAttr* fattr,
                                const char* /*userName*/) {
  TRACE(Client, Debug, ">GetattrFromCache: fid %llu.%llu.%llu", static_cast<ull>(fid.cid()),
        static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
  bool usable = false;
  int held = itab_.FillFattrFromInodeCache(fid, fattr, false, &usable);
  TRACE(Client, Debug, "<GetattrFromCache: fid %llu.%llu.%llu", static_cast<ull>(fid.cid()),
        static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
  return held == 0 && usable ? 0 : 1;
}

int FenClient::DoGetAttr(FidMsg* fid, FenClntFileAttr* fattr, const char* userName) {
  TRACE(Client, Debug, "<DoGetAttr: fid %llu.%llu.%llu", static_cast<ull>(fid->cid()),
        static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()));
  GetattrResponse resp;
  int err = Getattr(this, fid, userName, " Getattr", &resp);
  if (err == 0) {
    GetAttrFromMsg(resp.attr(), fattr);
    if (fid->uniq() == 0 && resp.attr().has_childuniq()) fid->set_uniq(resp.attr().childuniq());
    fattr->fid = *fid;
  }
  TRACE(Client, Debug, "<Exit DoGetAttr: fid %llu.%llu.%llu err %d", static_cast<ull>(fid->cid()),
        static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()), err);
  return err;
}

int FenClient::GetFileSize(FidMsg* fid, uint64_t* fileSize, const char* username) {
  *fileSize = 0;
  TRACE(Client, Debug, ">GetFileSize: fid %llu.%llu.%llu", static_cast<ull>(fid->cid()),
        static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()));
  GetattrResponse resp;
  int err = Getattr(this, fid, username, " Getattr: GetFileSize ", &resp);
  if (err != 0) return err;
  FenClntFileAttr attr;
  GetAttrFromMsg(resp.attr(), &attr);
  *fileSize = attr.fileSize;
  return 0;
}

int FenClient::GetFileSizeFromCache(FidMsg* fid, uint64_t* filesize) {
  return itab_.FileSizeFromCache(*fid, filesize);
}

}  // namespace tyrn::fs
