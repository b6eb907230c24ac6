// Attribute changes by change bits, with the flush before a change and the
// cache work after it.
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

// The change record of `fattr`'s mask. Truncation is the caller's.
void FillChanges(const FenClntFileAttr& fattr, SetattrMsg* s) {
  const int mask = fattr.mask;
  if (mask & ModeBit) s->set_mode(static_cast<uint32_t>(fattr.mode));
  if (mask & UserBit) s->set_uid(static_cast<uint32_t>(fattr.uid));
  if (mask & GroupBit) s->set_gid(static_cast<uint32_t>(fattr.gid));
  if (mask & MtimeBit) {
    FileTimeFromMillis(fattr.mtime, s->mutable_mtime());
  } else if (mask & ServerMtimeBit) {
    s->set_setservermtime(true);
  }
  if (mask & AtimeBit) FileTimeFromMillis(fattr.atime, s->mutable_atime());
  if (mask & ServerCtimeBit) s->set_setserverctime(true);
  if (mask & WireSecureBit) s->set_wiresecurityenabled(fattr.wireSecurityEnabled);
  if (mask & CompressBit) s->set_cancompress(fattr.canCompress);
  if (mask & ChunkSizeBit) s->set_chunksize(fattr.chunkSize);
  if (mask & CompressorTypeBit) s->set_compressortype(fattr.compressorType);
  if (mask & AuditBit) s->set_audit(fattr.audit);
}

// Chooses the newer or the older form before each try: a server that
// rejects the newer one switches the client for good.
void ChooseSetattrForm(RpcExchange* x, void* arg) {
  const auto* c = static_cast<const FenClient*>(arg);
  if (c->useSUProc()) {
    x->procedure = SetattrSUProc;
    x->procName = "SetattrSUProc";
  } else {
    x->procedure = SetattrProc;
    x->procName = "SetattrProc";
  }
}

}  // namespace

int FenClient::SetAttr(const FidMsg& fid, FenClntFileAttr* fattr, bool perm,
                       FenClntFileAttr* retAttr, bool flush) {
  const int mask = fattr->mask;
  if (mask == 0) {
    if (retAttr != nullptr) {
      FidMsg f = fid;
      GetAttr(&f, retAttr, nullptr);
    }
    return 0;
  }
  SetattrRequest req;
  *req.mutable_node() = fid;
  SetattrMsg* s = req.mutable_sattr();
  req.set_needrespattrs(true);
  const bool truncate = (mask & TruncateBit) != 0;
  if (truncate) {
    s->set_size64(fattr->fileSize);
    s->set_setservermtime(true);
    s->set_setserverctime(true);
    req.set_checkpermsforowner(perm);
  }
  // The cached size of a truncation is set only once the server took it.
  if (truncate || flush) itab_.FlushBuffers(this, fid);
  FillChanges(*fattr, s);

  SetattrResponse resp;
  int err = DoSetAttr(&req, &resp, mask);
  if (err == 0 && !resp.has_attr()) err = EIO;
  if (err != 0) {
    TRACE(Client, Err, "Setattr failed, error %s(%lld), Fid %llu.%llu.%llu", STRERROR(err),
          static_cast<ll>(err), static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
          static_cast<ull>(fid.uniq()));
  } else {
    bool bump = (mask & (ModeBit | UserBit | GroupBit)) != 0;
    if (truncate && itab_.SetSizeOnTruncate(fid, fattr->fileSize)) bump = true;
    if (bump) itab_.IncrementVersion(fid, truncate ? fattr->fileSize : 0);
    itab_.Cache(fid, nullptr, &resp.attr(), true);
    if (truncate) fidmap_.ClearAllEntriesForFid(fid);
    if (retAttr != nullptr) GetAttrFromMsg(resp.attr(), retAttr);
  }
  TRACE(Client, Debug, "Setattr: exit %lld", static_cast<ll>(err));
  return err;
}

int FenClient::DoSetAttr(SetattrRequest* req, SetattrResponse* resp, int mask) {
  int err = AddCredentials(req->mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  RpcExchange x =
      FileExchange(SetattrSUProc, "SetattrSUProc", req, resp, &req->node(), BindingMode::kMaster);
  x.beforeTry = ChooseSetattrForm;
  x.beforeTryArg = this;
  const ProfileTail tail{" Setattr fattr mask", nullptr, mask, ""};
  SetProfileTail(&x, &tail);
  err = SendRpc(&x);
  TRACE(Client, Debug, "<SetAttr: mask %d err %d ", mask, err);
  return err;
}

int FenClient::LocalTruncate(FidMsg* fid, const char* /*path*/, uint64_t filesize) {
  itab_.FlushBuffersOnTruncate(this, *fid, filesize);
  fidmap_.ClearAllEntriesForFid(*fid);
  return 0;
}

}  // namespace tyrn::fs
