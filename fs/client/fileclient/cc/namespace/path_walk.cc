// The path walk: one request carries every component still to resolve; the
// client goes on from where a reply stopped (a symbolic link, a volume link,
// an entry of another container) until the walk is done.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// Links one walk may follow of each kind.
constexpr int kMaxLinks = 31;
constexpr char kClusterPrefix[] = "/tyrn/";
constexpr char kUriPrefix[] = "tyrnfs://";

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

bool SameComponents(const PathWalkPlusRequest& a, const PathWalkPlusRequest& b) {
  if (a.pathcomponents_size() != b.pathcomponents_size()) return false;
  for (int i = 0; i < a.pathcomponents_size(); i++) {
    if (a.pathcomponents(i) != b.pathcomponents(i)) return false;
  }
  return true;
}

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int FenClient::DoPathWalk(char* path, char** trailPath, FidMsg* fid, bool resolveLast,
                          PathWalkPlusRequest* req, PathWalkPlusResponse* resp,
                          const FidMsg* startFid, FenClntFileAttr* fattr, const char* userName) {
  GetPathComponents(path, req);
  const auto numGiven = static_cast<uint32_t>(req->pathcomponents_size());
  if (startFid != nullptr) {
    *req->mutable_parent() = *startFid;
  } else {
    GetRootFid(req->mutable_parent());
  }
  int err = AddCredentials(req->mutable_creds(), userName, nullptr);
  if (err != 0) return err;

  // What the walk ends with when it stops at a volume link.
  bool haveVolAttr = false;
  std::string linkVolName;
  VolLinkAttributeType linkType = VolLinkAttrTypeDefault;
  FidMsg linkFid;
  uint32_t numRcvd = 0;
  int symlinks = 0;
  int volLinks = 0;
  for (;;) {
    const FidMsg& pfid = req->parent();
    TRACE(Client, Debug, "Pathwalk of %s started, pfid %llu.%llu.%llu", path,
          static_cast<ull>(pfid.cid()), static_cast<ull>(pfid.cinum()),
          static_cast<ull>(pfid.uniq()));
    const auto numSent = static_cast<uint32_t>(req->pathcomponents_size());
    resp->Clear();
    std::string words = std::string(" PathWalkPlus path ") + path;
    RpcExchange x =
        FileExchange(PathWalkPlusProc, "PathWalkPlusProc", req, resp, &pfid, words.c_str());
    err = SendRpc(&x);
    if (err != 0) return err;

    const auto r = static_cast<uint32_t>(resp->presult_size());
    numRcvd += r;
    TRACE(Client, Debug,
          "PathWalk: File %s, resp status %lld, PathWalk status %lld, number of components %u "
          "numRcvdEntries = %lld, number of components received %u",
          path, static_cast<ll>(resp->status()), static_cast<ll>(resp->pstatus()), numSent,
          static_cast<ll>(numRcvd), r);
    if (r == 0 || !resp->presult(static_cast<int>(r) - 1).has_node()) {
      TRACE(Client, Err, "PathWalk of %s: reply without a component result", path);
      return kBadReply;
    }
    const PathWalkComponentResult& last = resp->presult(static_cast<int>(r) - 1);
    const bool endsHere = resp->pstatus() == WalkDone ||
                          (resp->pstatus() == WalkAbortedAtSymlink && !resolveLast && r >= numSent);
    if (endsHere) {
      if (fattr != nullptr && !last.has_attr()) return kBadReply;
      *fid = last.node();
      if (last.has_attr()) itab_.Cache(*fid, nullptr, &last.attr(), false);
      if (fattr != nullptr) {
        fattr->FreeVolAttr();
        GetAttrFromMsg(last.attr(), fattr);
        if (haveVolAttr) AttachVolAttr(fattr, linkVolName, linkType, linkFid);
      }
      if (resp->pstatus() == WalkDone) {
        if (startFid == nullptr && fidCache_ != nullptr) {
          TRACE(Client, Debug, "PathWalk: Adding %s Fid %llu.%llu.%llu to Fidcache", path,
                static_cast<ull>(fid->cid()), static_cast<ull>(fid->cinum()),
                static_cast<ull>(fid->uniq()));
          fidCache_->CreateFidCacheEntry(path, *fid);
        }
        TRACE(Client, Debug, "PathWalk: WalkDone File %s, resp fid %llu.%llu.%llu", path,
              static_cast<ull>(fid->cid()), static_cast<ull>(fid->cinum()),
              static_cast<ull>(fid->uniq()));
      } else if (++symlinks > kMaxLinks) {
        return ELOOP;
      }
      return 0;
    }

    switch (resp->pstatus()) {
      case WalkAbortedAtSymlink:
        if (++symlinks > kMaxLinks) return ELOOP;
        err = ProcessSymLinkInResponse(req, last, path, trailPath, numSent, r);
        TRACE(Client, Debug, "PathWalk: WalkAbortedAtSymlink File %s, Processed symlink, err %lld",
              path, static_cast<ll>(err));
        if (err != 0) return err;
        break;
      case WalkAbortedAtVolLink: {
        if (++volLinks > kMaxLinks) return ELOOP;
        const FidMsg parent = req->parent();
        err = ProcessVolLinkInResponse(req, *resp, last, &parent);
        if (err == 0 && numRcvd == numGiven && fattr != nullptr) {
          haveVolAttr = true;
          linkVolName = last.attr().volname();
          linkType = last.attr().vollinkattr().type();
          linkFid = last.node();
        }
        TRACE(Client, Debug, "PathWalk: WalkAbortedAtVolLink File %s, Processed volLink, err %lld",
              path, static_cast<ll>(err));
        if (err != 0) return err;
        break;
      }
      case WalkAbortedAtContainer: {
        // A boundary that leaves the walk where it was, or that answered
        // more than was asked and so leaves nothing to walk, would be asked
        // again for ever.
        const PathWalkPlusRequest sent = *req;
        InitWithUnresolvedPath(req, *resp);
        *req->mutable_parent() = last.node();
        const bool dotAgain = numSent == 1 && sent.pathcomponents(0) == ".";
        if (dotAgain || req->pathcomponents_size() == 0 ||
            (SameFid(sent.parent(), req->parent()) && SameComponents(sent, *req))) {
          TRACE(Client, Err, "PathWalk of %s makes no progress at fid %llu.%llu.%llu", path,
                static_cast<ull>(last.node().cid()), static_cast<ull>(last.node().cinum()),
                static_cast<ull>(last.node().uniq()));
          return kBadReply;
        }
        break;
      }
      default:
        TRACE(Client, Err, "PathWalk failed with unknown status %lld for fid %llu.%llu.%llu",
              static_cast<ll>(resp->pstatus()), static_cast<ull>(pfid.cid()),
              static_cast<ull>(pfid.cinum()), static_cast<ull>(pfid.uniq()));
        return EINVAL;
    }
  }
}

int FenClient::ProcessSymLinkInResponse(PathWalkPlusRequest* req,
                                        const PathWalkComponentResult& link, char* path,
                                        char** trailPath, uint32_t numSent, uint32_t numRcvd) {
  // One byte more than a path may hold shows a target that is too long.
  char target[kMaxPathLen + 1];
  target[0] = '\0';
  int err = Readlink(&link.node(), target, sizeof target);
  if (err != 0) return err;
  if (std::strlen(target) >= kMaxPathLen) return ENAMETOOLONG;

  const char* walked = target;
  if (StartsWith(target, kClusterPrefix)) {
    const char* name = target + std::strlen(kClusterPrefix);
    const size_t n = clusterName_.size();
    const bool ours = hasClusterName_ && std::strncmp(name, clusterName_.c_str(), n) == 0 &&
                      (name[n] == '/' || name[n] == '\0');
    if (!ours) {
      std::memcpy(path, target, std::strlen(target) + 1);
      return AddTrailPath(numSent, numRcvd, path, trailPath, *req);
    }
    walked = name[n] == '\0' ? name + n : name + n + 1;
  } else if (StartsWith(target, kUriPrefix)) {
    std::memcpy(path, target, std::strlen(target) + 1);
    return AddTrailPath(numSent, numRcvd, path, trailPath, *req);
  }

  std::string text(walked);
  PathWalkPlusRequest next;
  GetPathComponents(text.c_str(), &next);
  // A target that names the root itself walks "." first; that resolves
  // where it stands.
  for (uint32_t i = numRcvd; i < numSent && static_cast<int>(i) < req->pathcomponents_size(); i++) {
    text += '/';
    text += req->pathcomponents(static_cast<int>(i));
    next.add_pathcomponents(req->pathcomponents(static_cast<int>(i)));
  }
  if (text.size() >= kMaxPathLen) return ENAMETOOLONG;
  std::memcpy(path, text.c_str(), text.size() + 1);
  *req->mutable_pathcomponents() = std::move(*next.mutable_pathcomponents());
  GetRootFid(req->mutable_parent());
  TRACE(Client, Debug, "ProcessSymLinkInResponse: path = %s, rcvd = %lld, sent = %lld", path,
        static_cast<ll>(numRcvd), static_cast<ll>(numSent));
  return 0;
}

int FenClient::ProcessVolLinkInResponse(PathWalkPlusRequest* req, const PathWalkPlusResponse& resp,
                                        const PathWalkComponentResult& pwResult,
                                        const FidMsg* pfid) {
  const std::string& volName = pwResult.attr().volname();
  const int vtype = pwResult.attr().vollinkattr().type();
  TRACE(Client, Debug, "PathWalk: crossing volume %s vtype %llu", volName.c_str(),
        static_cast<ull>(vtype));
  uint32_t rootCid = 0;
  int err = cidCache_.GetCidForVolume(volName.c_str(), vtype, &rootCid, pfid, false, false);
  if (err != 0) return err;
  InitWithUnresolvedPath(req, resp);
  *req->mutable_parent() = VolumeRootFid(rootCid);
  return 0;
}

int FenClient::Readlink(const FidMsg* fid, char* buf, int size) {
  ReadlinkRequest req;
  *req.mutable_node() = *fid;
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  ReadlinkResponse resp;
  RpcExchange x = FileExchange(ReadlinkProc, "ReadlinkProc", &req, &resp, fid, " Readlink");
  err = SendRpc(&x);
  if (err != 0) {
    TRACE(Client, Err, "Readlink failed, error %s(%lld), Fid %llu.%llu.%llu", STRERROR(err),
          static_cast<ll>(err), static_cast<ull>(fid->cid()), static_cast<ull>(fid->cinum()),
          static_cast<ull>(fid->uniq()));
    return err;
  }
  TRACE(Client, Debug, "Readlink: resp status %lld for fid %llu.%llu.%llu",
        static_cast<ll>(resp.status()), static_cast<ull>(fid->cid()),
        static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()));
  // A good reply without the target leaves the buffer as it was; a walk
  // must not go on from there as if the link led to the root.
  if (!resp.has_symname()) return kBadReply;
  if (size > 0) {
    const size_t n = std::min(resp.symname().size(), static_cast<size_t>(size) - 1);
    std::memcpy(buf, resp.symname().data(), n);
    buf[n] = '\0';
    TRACE(Client, Debug, "Readlink: resp target %s", buf);
  }
  return resp.status();
}

}  // namespace tyrn::fs
