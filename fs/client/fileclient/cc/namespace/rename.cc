// Renaming and hard-linking names, and hiding a name in its directory; each
// one update to the destination directory's master, whose reply refreshes
// the objects that the inode table caches.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/name_changes.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr const char* kHiddenPrefix = ".fuse";
// Hidden names are cut to this many bytes.
constexpr size_t kMaxHiddenName = 1023;
// Names tried with a unique suffix once the plain hidden name is taken.
constexpr int kHiddenSuffixTries = 8;

std::atomic<uint64_t> hiddenNames{0};

std::string FidText(const FidMsg& f) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%u.%u.%u", f.cid(), f.cinum(), f.uniq());
  return buf;
}

// Stores the attributes a reply carries for `fid`, fresh from now, or
// forgets the fid's cached attributes, opened or not, when it carries none.
void Refresh(InodeTab& itab, const FidMsg& fid, bool has, const AttrMsg& attr) {
  if (has) {
    itab.Cache(fid, nullptr, &attr, true);
  } else {
    itab.Invalidate(fid, true);
  }
}

// ".fuse" + name, or, for try n > 0, that with a suffix that no other try
// of this process makes; never longer than kMaxHiddenName.
std::string HiddenName(const char* name, int n) {
  std::string hidden = std::string(kHiddenPrefix) + name;
  if (n == 0) return hidden.substr(0, kMaxHiddenName);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%llx.%llx.%llx", static_cast<ull>(getpid()),
                static_cast<ull>(Clock::Get()->WallMicros()),
                static_cast<ull>(hiddenNames.fetch_add(1, std::memory_order_relaxed)));
  const std::string s(suffix);
  return hidden.substr(0, kMaxHiddenName - s.size()) + s;
}

}  // namespace

int FenClient::Rename(const FidMsg* srcParentFid, const FidMsg* dstParentFid, const char* src,
                      const char* dst) {
  if (srcParentFid == nullptr || dstParentFid == nullptr || src == nullptr || dst == nullptr) {
    return EINVAL;
  }
  RenameRequest req;
  *req.mutable_srcparent() = *srcParentFid;
  *req.mutable_dstparent() = *dstParentFid;
  req.set_srcname(src);
  req.set_dstname(dst);
  req.set_needrespattrs(true);
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  RenameResponse resp;
  const std::string words = " Rename srcFid " + FidText(*srcParentFid) + "  dstFid  " +
                            FidText(*dstParentFid) + " src " + src + " dst " + dst + " ";
  RpcExchange x = UpdateExchange(RenameProc, "RenameProc", &req, &resp, dstParentFid, words);
  err = SendRpc(&x);
  FidWords s(*srcParentFid), d(*dstParentFid);
  TRACE(Client, Debug,
        "Rename: src %s, dst %s, srcFid %llu.%llu.%llu, dstFid %llu.%llu.%llu, err %llu", src, dst,
        s.cid, s.cinum, s.uniq, d.cid, d.cinum, d.uniq, static_cast<ull>(err));
  if (err != 0) return err;
  // One directory renamed in place is refreshed twice from the one reply.
  Refresh(itab_, *srcParentFid, resp.has_postsrcparentattr(), resp.postsrcparentattr());
  Refresh(itab_, *dstParentFid, resp.has_postdstparentattr(), resp.postdstparentattr());
  if (isFuseClient_) {
    FidMsg moved;
    if (LookupFid(dst, nullptr, nullptr, &moved, false, dstParentFid, nullptr) != 0) {
      TRACE(Client, Err, "Rename successful but lookup failed. Unable to set new name.");
    } else {
      itab_.RenameInInode(moved, *dstParentFid, dst);
    }
  }
  return 0;
}

int FenClient::Link(const FidMsg* srcFid, const FidMsg* dstDirFid, const char* linkName,
                    FenClntFileAttr* attrs) {
  if (srcFid == nullptr || dstDirFid == nullptr || linkName == nullptr) return EINVAL;
  HardLinkRequest req;
  *req.mutable_sourcefid() = *srcFid;
  *req.mutable_targetdirfid() = *dstDirFid;
  req.set_linkname(linkName);
  req.set_needrespattrs(true);
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  HardLinkResponse resp;
  const std::string words = " Hardlink targetDirFid " + FidText(*dstDirFid) + " name " + linkName;
  RpcExchange x = UpdateExchange(HardLinkProc, "HardlinkProc", &req, &resp, dstDirFid, words);
  err = SendRpc(&x);
  FidWords s(*srcFid), d(*dstDirFid);
  TRACE(Client, Debug,
        "Hardlink: link name %s, srcFid %llu.%llu.%llu, targetDirFid %llu.%llu.%llu, err %llu",
        linkName, s.cid, s.cinum, s.uniq, d.cid, d.cinum, d.uniq, static_cast<ull>(err));
  if (err != 0) return err;
  Refresh(itab_, *dstDirFid, resp.has_posttargetdirattr(), resp.posttargetdirattr());
  Refresh(itab_, *srcFid, resp.has_postsourceattr(), resp.postsourceattr());
  if (attrs != nullptr && resp.has_postsourceattr()) {
    GetAttrFromMsg(resp.postsourceattr(), attrs);
    attrs->fid = *srcFid;
  }
  return 0;
}

int FenClient::MakeHidden(const FidMsg* parentFid, const char* name, std::string* hiddenName) {
  if (parentFid == nullptr || name == nullptr || *name == '\0') return EINVAL;
  // A rename would replace what the hidden name already names (another
  // hidden file, say): only a name that is free is taken.
  std::string hidden;
  int err = EEXIST;
  for (int n = 0; n <= kHiddenSuffixTries && err == EEXIST; n++) {
    hidden = HiddenName(name, n);
    FidMsg existing;
    err = LookupFid(hidden.c_str(), nullptr, nullptr, &existing, false, parentFid, nullptr);
    if (err == 0) err = EEXIST;
  }
  if (err == ENOENT) err = Rename(parentFid, parentFid, name, hidden.c_str());
  TRACE(Client, Debug, "MakeHidden: name %s, hidden name %s, err %lld", name, hidden.c_str(),
        static_cast<ll>(err));
  if (err == 0 && hiddenName != nullptr) *hiddenName = hidden;
  return err;
}

}  // namespace tyrn::fs
