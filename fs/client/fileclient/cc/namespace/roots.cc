// Roots: of a volume by name, of the cluster, of a container; and the whole
// path of a fid across the volumes it is mounted under.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

uint32_t NowSeconds() { return static_cast<uint32_t>(Clock::Get()->WallMicros() / 1'000'000); }

}  // namespace

int FenClient::GetVolumeRootFidAndAttr(const char* volName, VolLinkAttributeType vtype, FidMsg* f,
                                       FenClntFileAttr* fattr, const FidMsg* pfid) {
  if (volName == nullptr || f == nullptr) return EINVAL;
  uint32_t cid = 0;
  int err = cidCache_.GetCidForVolume(volName, vtype, &cid, pfid, false, false);
  if (err != 0) return err;
  *f = VolumeRootFid(cid);
  return fattr != nullptr ? GetAttr(f, fattr, nullptr) : 0;
}

void FenClient::GetRootFid(FidMsg* fid) {
  if (dontCache_) {
    GetVolumeRootFidAndAttr(rootVolumeName_.c_str(), VolLinkAttrTypeMirror, fid, nullptr, nullptr);
    return;
  }
  const uint32_t lifetime = ExpireCidCacheInSecs();
  const uint32_t now = NowSeconds();
  if (lifetime != 0 && static_cast<uint64_t>(rootCidLastRefreshed_.load()) + lifetime < now) {
    FidMsg root;
    if (GetVolumeRootFidAndAttr(rootVolumeName_.c_str(), VolLinkAttrTypeMirror, &root, nullptr,
                                nullptr) == 0) {
      rootCid_.store(root.cid());
      rootCidLastRefreshed_.store(now);
    }
  }
  *fid = VolumeRootFid(rootCid_.load());
}

int FenClient::GetRootInfo(FidMsg* f) {
  if (f == nullptr) return EINVAL;
  GetRootRequest req;
  req.set_cid(f->cid());
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  GetRootResponse resp;
  RpcExchange x = FileExchange(GetRootProc, "GetRootProc", &req, &resp, f, " GetRoot");
  err = SendRpc(&x);
  if (err == 0 && !resp.has_fid()) err = kBadReply;
  if (err != 0) {
    TRACE(Client, Err, "GetRoot rpc failed, error %lld for fid %llu.%llu.%llu",
          static_cast<ll>(err), static_cast<ull>(resp.fid().cid()),
          static_cast<ull>(resp.fid().cinum()), static_cast<ull>(resp.fid().uniq()));
    return err;
  }
  TRACE(Client, Debug, "root fid : %llu.%llu.%llu", static_cast<ull>(resp.fid().cid()),
        static_cast<ull>(resp.fid().cinum()), static_cast<ull>(resp.fid().uniq()));
  *f = resp.fid();
  return 0;
}

char* FenClient::GetMountPath(const FidMsg* parentFid, const char* username) {
  if (parentFid == nullptr) return nullptr;
  GetPathForFidRequest req;
  if (AddCredentials(req.mutable_creds(), username, nullptr) != 0) return nullptr;
  char buf[kMaxPathLen];
  char* text = buf + kMaxPathLen - 1;
  *text = '\0';
  FidMsg current = *parentFid;
  // Each volume lies below the next: more hops than a path has bytes is a
  // cycle of mount points.
  for (size_t hop = 0; hop < kMaxPathLen; hop++) {
    GetPathForFidResponse resp;
    *req.mutable_node() = current;
    TRACE(Client, Debug, "GetMountPath cid %llu cnum %lld uniq %lld fid = %llu.%llu.%llu",
          static_cast<ull>(current.cid()), static_cast<ll>(current.cinum()),
          static_cast<ll>(current.uniq()), static_cast<ull>(parentFid->cid()),
          static_cast<ull>(parentFid->cinum()), static_cast<ull>(parentFid->uniq()));
    RpcExchange x = FileExchange(GetPathForFidProc, "GetPathForFidProc", &req, &resp, &current,
                                 " GetPathForFid");
    int err = SendRpc(&x);
    TRACE(Client, Debug, "MakeRpcCall returns: %lld", static_cast<ll>(err));
    if (err != 0) return nullptr;
    text = prepend(text, resp.pathname().c_str(), buf);
    if (text == nullptr) {
      TRACE(Client, Err, "mount path longer than %lld characters", static_cast<ll>(kMaxPathLen));
      return nullptr;
    }
    TRACE(Client, Debug, "Calling GetVolumeMountPoint: mntPath=%s, volid=%llu", text,
          static_cast<ull>(resp.volid()));
    FidMsg mountPoint;
    bool isClusterRoot = false;
    int status = cidCache_.GetVolumeMountPoint(resp.volid(), &mountPoint, &isClusterRoot);
    TRACE(Client, Debug, "GetVolumeMountPoint returns: %lld", static_cast<ll>(status));
    if (status != 0) {
      TRACE(Client, Err, "could not get mount-point of volid %llu, status %lld fid %llu.%llu.%llu",
            static_cast<ull>(resp.volid()), static_cast<ll>(status),
            static_cast<ull>(current.cid()), static_cast<ull>(current.cinum()),
            static_cast<ull>(current.uniq()));
      return nullptr;
    }
    if (isClusterRoot) return strdup(text);
    current = mountPoint;
  }
  TRACE(Client, Err, "mount points of fid %llu.%llu.%llu form a cycle",
        static_cast<ull>(parentFid->cid()), static_cast<ull>(parentFid->cinum()),
        static_cast<ull>(parentFid->uniq()));
  return nullptr;
}

}  // namespace tyrn::fs
