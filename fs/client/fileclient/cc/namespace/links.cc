// Making symbolic links and volume links: one update each to the parent
// directory's master, owned by the acting user.
#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/name_changes.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint32_t kSymlinkMode = 0777;
constexpr uint32_t kVolLinkMode = 0666;

// The owner fields start as the client's own user, read under its lock;
// AddCredentials then puts the acting user in.
void OwnByClient(SetattrMsg* sattr, SharedMutex* mu, const uid_t& uid, const gid_t& gid) {
  ReaderLock l(mu);
  sattr->set_uid(uid);
  sattr->set_gid(gid);
}

}  // namespace

int FenClient::createSymlink(const FidMsg* parent, const char* target, const char* name,
                             FidMsg* fid, FenClntFileAttr* fattr) {
  if (parent == nullptr || target == nullptr || name == nullptr) return EINVAL;
  SymlinkRequest req;
  *req.mutable_parent() = *parent;
  req.set_name(name);
  req.set_symname(target);
  req.set_needrespattrs(fattr != nullptr);
  SetattrMsg* sattr = req.mutable_sattr();
  sattr->set_mode(kSymlinkMode);
  OwnByClient(sattr, &identityMtx_, clientUid, clientGid);
  int err = AddCredentials(req.mutable_creds(), nullptr, sattr);
  if (err != 0) return err;
  SymlinkResponse resp;
  RpcExchange x = UpdateExchange(SymlinkProc, "SymlinkProc", &req, &resp, parent,
                                 std::string(" Symlink Target = ") + target + ", File = " + name);
  err = SendRpc(&x);
  // A reply that names no link cannot give the caller its fid.
  if (err == 0 && fid != nullptr && !resp.has_child()) err = kBadReply;
  TRACE(Client, Debug, "createSymlink: Target = %s, File = %s, Err = %lld", target, name,
        static_cast<ll>(err));
  if (err != 0) return err;
  if (fid != nullptr) *fid = resp.child();
  if (fattr != nullptr && resp.has_postchildattr()) {
    GetAttrFromMsg(resp.postchildattr(), fattr);
    fattr->fid = resp.child();
  }
  if (resp.has_postparentattr()) itab_.Cache(*parent, nullptr, &resp.postparentattr(), true);
  FidWords p(*parent);
  TRACE(Client, Debug, "createSymlink: resp fid %llu cnum %lld fid %llu.%llu.%llu",
        static_cast<ull>(resp.child().cinum()), static_cast<ll>(resp.child().cid()), p.cid, p.cinum,
        p.uniq);
  return 0;
}

int FenClient::createVolLink(const char* volName, const FidMsg* parent, const char* linkName,
                             bool writable, bool hidden) {
  if (volName == nullptr || parent == nullptr || linkName == nullptr) return EINVAL;
  VolLinkAddRequest req;
  *req.mutable_parent() = *parent;
  req.set_name(linkName);
  req.set_volname(volName);
  req.set_needrespattrs(true);
  SetattrMsg* sattr = req.mutable_sattr();
  VolLinkAttrMsg* link = sattr->mutable_vollinkattr();
  link->set_type(writable ? VolLinkAttrTypeWritable : VolLinkAttrTypeMirror);
  link->set_hidden(hidden);
  sattr->set_mode(kVolLinkMode);
  OwnByClient(sattr, &identityMtx_, clientUid, clientGid);
  int err = AddCredentials(req.mutable_creds(), nullptr, sattr);
  if (err != 0) return err;
  VolLinkAddResponse resp;
  RpcExchange x =
      UpdateExchange(VolLinkAddProc, "VolLinkAddProc", &req, &resp, parent,
                     std::string(" VolLinkAdd vlink ") + linkName + " vname " + volName);
  err = SendRpc(&x);
  if (err != 0) {
    FidWords p(*parent);
    TRACE(Client, Err, "createVolLink failed for VolLink %s, error %s(%lld) for fid %llu.%llu.%llu",
          linkName, STRERROR(err), static_cast<ll>(err), p.cid, p.cinum, p.uniq);
  }
  return err;
}

}  // namespace tyrn::fs
