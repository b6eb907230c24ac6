// Opening a file by path: the path cache first, then a walk of the last
// name below a cached parent, then a walk of the whole path.
#include <cerrno>
#include <cstdlib>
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

constexpr int kOtherCluster = 136;

void TraceLookupError(const char* path, int err) {
  if (err == kOtherCluster) {
    TRACE(Client, Debug, "Open failed for file %s, LookupFid error %s(%lld)", path, STRERROR(err),
          static_cast<ll>(err));
  } else {
    TRACE(Client, Err, "Open failed for file %s, LookupFid error %s(%lld)", path, STRERROR(err),
          static_cast<ll>(err));
  }
}

// A new trail: the parent's followed by "/" and the last name.
char* JoinTrail(const char* parentTrail, const char* name) {
  const std::string t = std::string(parentTrail) + "/" + name;
  return strdup(t.c_str());
}

// One look for `path`: its fid, and its attributes when a walk gave them.
// *fromCache tells that the fid came from the path cache alone.
int FindForOpen(FenClient* c, const char* path, char** trail, FidMsg* fid, FenClntFileAttr* attrs,
                bool* fromCache) {
  *fromCache = false;
  FidCache* cache = c->fidCache();
  if (cache != nullptr && cache->GetFidFromCache(path, fid)) {
    *fromCache = true;
    return 0;
  }
  TRACE(Client, Debug, ">Open: file %s not found in cache", path);
  const char* slash = std::strrchr(path, '/');
  FidMsg parentCached;
  if (slash != nullptr) {
    const std::string parentPath(path, static_cast<size_t>(slash - path));
    if (cache != nullptr && cache->GetFidFromCache(parentPath.c_str(), &parentCached)) {
      FidMsg pfid;
      char* parentTrail = nullptr;
      int err = c->LookupFid(parentPath.c_str(), nullptr, trail != nullptr ? &parentTrail : nullptr,
                             &pfid, true, nullptr, nullptr);
      if (err != 0) {
        TRACE(Client, Debug, "Open failed for file %s, parent LookupFid error %s(%lld)", path,
              STRERROR(err), static_cast<ll>(err));
        if (err == kOtherCluster && trail != nullptr && parentTrail != nullptr) {
          *trail = JoinTrail(parentTrail, slash + 1);
        }
        std::free(parentTrail);
        return err;
      }
      std::free(parentTrail);
      // The name is looked at first as it is: a symbolic link is followed
      // then, and its path is not cached, so that the path's entry never
      // stands for the link's target.
      const char* name = slash + 1;
      err = c->LookupFid(name, nullptr, trail, fid, false, &pfid, attrs);
      if (err == 0 && attrs->fileType == FTSymlink) {
        return c->LookupFid(name, nullptr, trail, fid, true, &pfid, attrs);
      }
      if (err == 0) cache->CreateFidCacheEntry(path, *fid);
      return err;
    }
    TRACE(Client, Debug, ">Open: parent dir %s not found in cache", parentPath.c_str());
  }
  return c->LookupFid(path, nullptr, trail, fid, true, nullptr, attrs);
}

}  // namespace

Inode* FenClient::Open(const char* path, int* error, bool failIfNotRegular, char** trail) {
  if (path == nullptr || error == nullptr) {
    if (error != nullptr) *error = EINVAL;
    return nullptr;
  }
  TRACE(Client, Debug, ">Open: file %s", path);
  FidMsg fid;
  FenClntFileAttr attrs;
  bool retried = false;
  bool linkDropped = false;
  AttrFence fence;
  for (;;) {
    attrs = FenClntFileAttr();
    bool fromCache = false;
    // Buffers of another open of the file may still be on their way to
    // the servers.
    fence = itab_.FenceAttrs(nullptr);
    int err = FindForOpen(this, path, trail, &fid, &attrs, &fromCache);
    if (err != 0) {
      TraceLookupError(path, err);
      *error = err;
      return nullptr;
    }
    if (attrs.valid) break;
    TRACE(Client, Debug, ">Open: getattr for file %s", path);
    err = GetAttr(&fid, &attrs, nullptr);
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      DeletePathFromCache(path);
      continue;
    }
    if (err != 0) {
      TRACE(Client, Err, "Open failed for file %s, GetAttr failed error %s(%lld)", path,
            STRERROR(err), static_cast<ll>(err));
      *error = err;
      DeletePathFromCache(path);
      return nullptr;
    }
    // An entry that names a link stands for the link, not for where it
    // leads: walk the path instead.
    if (fromCache && attrs.fileType == FTSymlink && !linkDropped) {
      linkDropped = true;
      DeletePathFromCache(path);
      continue;
    }
    break;
  }
  if (failIfNotRegular && attrs.fileType != FTRegular && attrs.fileType != FTSymlink) {
    *error = EINVAL;
    TRACE(Client, Err, "Open failed for file %s, attempt to open a %s", path,
          FileKindName(attrs.fileType));
    return nullptr;
  }
  InodeRef ino = itab_.CreateOrUpdate(fid, &attrs, nullptr, true, false, true, &fence);
  if (!ino) {
    *error = ENFILE;
    return nullptr;
  }
  TRACE(Client, Debug, "<Open: File %s, chunksize %llu, allocated inode %p", path,
        static_cast<ull>(attrs.chunkSize), static_cast<void*>(ino.get()));
  if (ino->client() == nullptr) ino->set_client(this);
  return ino.release();
}

}  // namespace tyrn::fs
