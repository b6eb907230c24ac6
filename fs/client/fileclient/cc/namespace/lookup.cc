// Looking a path up: from the path cache while its entry is young, else by
// walking it at the file servers.
#include <cerrno>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr int kStale = ESTALE;

}  // namespace

int FenClient::LookupFid(const char* start, const char* end, char** trailPath, FidMsg* fid,
                         bool resolveLast, const FidMsg* startFid, FenClntFileAttr* fattr,
                         const char* userName, bool* attrsFromCache) {
  TRACE(Client, Debug, "Lookupfid : start = %s, end = %s", start ? start : "",
        end ? end : "(null)");
  PathWalkPlusRequest req;
  PathWalkPlusResponse resp;
  return PathWalk(start, end, trailPath, fid, resolveLast, startFid, fattr, userName,
                  attrsFromCache, &req, &resp);
}

int FenClient::PathWalk(const char* start, const char* end, char** trailPath, FidMsg* fid,
                        bool resolveLast, const FidMsg* startFid, FenClntFileAttr* fattr,
                        const char* userName, bool* attrsFromCache, PathWalkPlusRequest* req,
                        PathWalkPlusResponse* resp) {
  if (start == nullptr || fid == nullptr || (end != nullptr && end < start - 1)) return EINVAL;
  const size_t len = end != nullptr ? static_cast<size_t>(end - start + 1) : std::strlen(start);
  if (len >= kMaxPathLen) return ENAMETOOLONG;
  char path[kMaxPathLen];
  std::memcpy(path, start, len);
  path[len] = '\0';
  if (fattr != nullptr) fattr->FreeVolAttr();
  if (len > 1 && path[len - 1] == '/') path[len - 1] = '\0';

  if (startFid == nullptr && fidCache_ != nullptr) {
    FidMsg cached;
    if (fidCache_->GetFidFromCache(path, &cached)) {
      // The cache holds what a walk ends at, never a symbolic link: a link's
      // fid under a path that is to be followed is not taken.
      FenClntFileAttr known;
      const bool isLink = itab_.FillFattrFromInodeCache(cached, &known, isFuseClient_) == 0 &&
                          known.fileType == FTSymlink;
      if (!(isLink && resolveLast)) {
        if (fattr == nullptr) {
          *fid = cached;
          return 0;
        }
        FidMsg asked = cached;
        if (GetAttr(&asked, fattr, userName) == 0 &&
            !(resolveLast && fattr->fileType == FTSymlink)) {
          *fid = cached;
          if (attrsFromCache != nullptr) *attrsFromCache = true;
          return 0;
        }
      }
    }
    DeletePathFromCache(path);
  }
  return DoPathWalk(path, trailPath, fid, resolveLast, req, resp, startFid, fattr, userName);
}

int FenClient::GetParentFid(const char* path, FidMsg* fid, FenClntFileAttr* fattr) {
  if (path == nullptr || fid == nullptr || fattr == nullptr) return EINVAL;
  TRACE(Client, Debug, "-- GetParentFid  %s", path);
  const char* lastSlash = std::strrchr(path, '/');
  if (lastSlash == nullptr) return EINVAL;
  const std::string dir(path, static_cast<size_t>(lastSlash - path));
  for (int attempt = 0;; attempt++) {
    fattr->valid = 0;
    int err = LookupFid(path, lastSlash, nullptr, fid, true, nullptr, fattr);
    if (err != 0) {
      TRACE(Client, Err,
            "GetParentFid failed for path %s, LookupFid error %s(%lld) for fid %llu.%llu.%llu",
            path, STRERROR(err), static_cast<ll>(err), static_cast<ull>(fid->cid()),
            static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()));
      return err;
    }
    if (fattr->valid) return 0;
    err = GetAttr(fid, fattr, nullptr);
    if (err == 0) return 0;
    if ((err == ENOENT || err == kStale) && attempt == 0) {
      // The key that gave the stale fid is the directory's.
      DeletePathFromCache(dir.empty() ? "/" : dir.c_str());
      continue;
    }
    TRACE(Client, Err,
          "GetParentFid failed for path %s, Gettatr failed error %s(%lld)for fid %llu.%llu.%llu",
          path, STRERROR(err), static_cast<ll>(err), static_cast<ull>(fid->cid()),
          static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()));
    return err;
  }
}

void FenClient::DeletePathFromCache(const char* path) {
  if (path == nullptr || fidCache_ == nullptr) return;
  FidMsg fid;
  if (fidCache_->DeleteFidCacheEntry(path, &fid)) itab_.Invalidate(fid, true);
}

}  // namespace tyrn::fs
