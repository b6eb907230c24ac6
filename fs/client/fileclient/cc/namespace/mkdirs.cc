// Making a whole directory path: the deepest existing directory comes from
// the path cache or a walk, the missing ones are made below it, and each is
// cached under its whole path.
#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/create_pieces.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// Missing directories on the way get write and search for their owner, so
// that what comes below them can be made.
constexpr int kOwnerWriteSearch = 0300;

// One call: the caller's arguments and the path-cache key of the directory
// last reached, while one can be given (`keyed`; the root's key is empty).
struct Mkdirs {
  FenClient* c;
  const char* parentName;
  const char* childName;
  char** trailpath;
  int mask;
  int mode;
  FidMsg* returnFid;
  bool compress;
  uint64_t chunkSize;
  bool createIntermediate;
  uint64_t* nameSizeInBytes;
  std::string key;
  bool keyed = false;

  // `name` without a trailing '/': the root's key is empty.
  void KeyFrom(const char* name) {
    key = name;
    if (!key.empty() && key.back() == '/') key.pop_back();
    keyed = true;
  }

  // Mkdir of `name` in `parent` into *returnFid, with EEXIST of a directory
  // taken as success and of anything else as failure; *cacheable is false
  // when the name is a symbolic link, whose path must not stand for its
  // target.
  int MakeOne(const FidMsg& parent, const char* name, int withMode, bool* cacheable) const {
    FileType found;
    int err = MkdirFinding(c, &parent, name, mask, withMode, returnFid, compress, chunkSize,
                           trailpath, nameSizeInBytes, nullptr, &found);
    *cacheable = found != FTSymlink;
    if (err == EEXIST && found == FTDirectory) return 0;
    return err;
  }

  // Caches *returnFid under key + "/" + name, when that fits.
  void CacheBelow(const char* name, bool cacheable) {
    if (!keyed) return;
    key += '/';
    key += name;
    if (key.size() >= FenClient::kMaxPathLen) {
      keyed = false;
      return;
    }
    if (!cacheable || c->fidCache() == nullptr) return;
    TRACE(Client, Debug, ">TraverseAndCreateDirs: adding entry %s-->%llu.%llu.%llu to fid cache",
          key.c_str(), static_cast<ull>(returnFid->cid()), static_cast<ull>(returnFid->cinum()),
          static_cast<ull>(returnFid->uniq()));
    c->fidCache()->CreateFidCacheEntry(key.c_str(), *returnFid);
  }

  // The cached parent: 0 or an error when done, ESTALE to walk after all.
  int FromCache(const FidMsg& cached) {
    TRACE(Client, Debug, "TraverseAndCreateDirs: Path %s fid:%llu.%llu.%llu found in fidcache",
          parentName, static_cast<ull>(cached.cid()), static_cast<ull>(cached.cinum()),
          static_cast<ull>(cached.uniq()));
    if (childName == nullptr) {
      *returnFid = cached;
      return 0;
    }
    bool cacheable = false;
    int err = MakeOne(cached, childName, mode, &cacheable);
    if (err == 0) {
      KeyFrom(parentName);
      CacheBelow(childName, cacheable);
      return 0;
    }
    if (err == ESTALE) {
      TRACE(Client, Debug, ">TraverseAndCreateDirs:%s stale fid, doing lookup again", parentName);
      c->DeletePathFromCache(parentName);
      return err;
    }
    TRACE(Client, Err,
          "TraverseAndCreateDirs failed, could not create %s, error %s(%lld), parentFid "
          "%llu.%llu.%llu",
          childName, STRERROR(err), static_cast<ll>(err), static_cast<ull>(cached.cid()),
          static_cast<ull>(cached.cinum()), static_cast<ull>(cached.uniq()));
    return err;
  }

  // After a walk that stopped at a missing component: the key of the
  // deepest directory it reached, from the whole walked path. The last
  // request holds the tail of that path (the rest was walked before a
  // volume link or a container's edge); false when it does not.
  static bool KeyOfReached(const char* walked, const PathWalkPlusRequest& last, int resultSize,
                           std::string* k) {
    PathWalkPlusRequest whole;
    GetPathComponents(walked, &whole);
    const int w = whole.pathcomponents_size();
    const int r = last.pathcomponents_size();
    if (r > w) return false;
    for (int i = 0; i < r; i++) {
      if (whole.pathcomponents(w - r + i) != last.pathcomponents(i)) return false;
    }
    k->clear();
    for (int i = 0; i < w - r + resultSize; i++) {
      *k += '/';
      *k += whole.pathcomponents(i);
    }
    return true;
  }

  // Makes the components that the walk did not find, one below the other.
  int MakeMissing(const char* walked, const PathWalkPlusRequest& req,
                  const PathWalkPlusResponse& resp, FidMsg* parent) {
    const int resultSize = resp.presult_size();
    const int namesLeft = req.pathcomponents_size() - resultSize;
    if (namesLeft <= 0) return ENOENT;
    *parent = resultSize > 0 ? resp.presult(resultSize - 1).node() : req.parent();
    TRACE(Client, Debug,
          "TraverseAndCreateDirs: Intermediate dirs don't exist for parentName %s, namesLeft %lld",
          parentName, static_cast<ll>(namesLeft));
    keyed = KeyOfReached(walked, req, resultSize, &key);
    for (int i = resultSize; i < req.pathcomponents_size(); i++) {
      const char* name = req.pathcomponents(i).c_str();
      TRACE(Client, Debug, "TraverseAndCreateDirs: creating %s in Fid %llu.%llu.%llu", name,
            static_cast<ull>(parent->cid()), static_cast<ull>(parent->cinum()),
            static_cast<ull>(parent->uniq()));
      bool cacheable = false;
      int err = MakeOne(*parent, name, mode | kOwnerWriteSearch, &cacheable);
      if (err != 0) {
        if (err == EACCES) {
          TRACE(Client, Debug,
                "TraverseAndCreateDirs failed, could not create %s in Fid %llu.%llu.%llu", name,
                static_cast<ull>(parent->cid()), static_cast<ull>(parent->cinum()),
                static_cast<ull>(parent->uniq()));
        } else {
          TRACE(Client, Err,
                "TraverseAndCreateDirs failed, could not create %s in Fid %llu.%llu.%llu", name,
                static_cast<ull>(parent->cid()), static_cast<ull>(parent->cinum()),
                static_cast<ull>(parent->uniq()));
        }
        return err;
      }
      *parent = *returnFid;
      CacheBelow(name, cacheable);
    }
    return 0;
  }

  // Walks parentName; 0 with the directory it names in *parent.
  int Walk(FidMsg* parent) {
    TRACE(Client, Debug, ">TraverseAndCreateDirs:%s path not found in fidcache", parentName);
    char path[FenClient::kMaxPathLen];
    const size_t len = std::strlen(parentName);
    std::memcpy(path, parentName, len + 1);
    if (len > 1 && path[len - 1] == '/') path[len - 1] = '\0';
    const std::string asked = path;
    PathWalkPlusRequest req;
    PathWalkPlusResponse resp;
    int err =
        c->DoPathWalk(path, trailpath, returnFid, true, &req, &resp, nullptr, nullptr, nullptr);
    if (err == ENOENT && resp.pstatus() == WalkAbortedOnError && createIntermediate) {
      return MakeMissing(path, req, resp, parent);
    }
    if (err != 0) return err;
    *parent = *returnFid;
    // A walk that followed a link kept its own entry under the path it
    // ended at; the name asked for may be that link's.
    KeyFrom(parentName);
    if (asked == path && c->fidCache() != nullptr) {
      c->fidCache()->CreateFidCacheEntry(parentName, *returnFid);
    }
    return 0;
  }

  int Run() {
    FidMsg cached;
    if (c->fidCache() != nullptr && c->fidCache()->GetFidFromCache(parentName, &cached)) {
      int err = FromCache(cached);
      if (err != ESTALE) return err;
    }
    FidMsg parent;
    int err = Walk(&parent);
    if (err != 0) return err;
    if (childName == nullptr) {
      *returnFid = parent;
      return 0;
    }
    TRACE(Client, Debug, "TraverseAndCreateDirs: creating %s in Fid %llu.%llu.%llu", childName,
          static_cast<ull>(parent.cid()), static_cast<ull>(parent.cinum()),
          static_cast<ull>(parent.uniq()));
    bool cacheable = false;
    err = MakeOne(parent, childName, mode, &cacheable);
    if (err == 0) CacheBelow(childName, cacheable);
    return err;
  }
};

}  // namespace

int FenClient::TraverseAndCreateDirs(const char* parentName, const char* childName,
                                     char** trailpath, int mask, int mode, FidMsg* returnFid,
                                     bool compress, uint64_t chunkSize, bool createIntermediate,
                                     uint64_t* nameSizeInBytes) {
  if (parentName == nullptr || returnFid == nullptr) return EINVAL;
  TRACE(Client, Debug, ">TraverseAndCreateDirs: parentName %s, child %s", parentName,
        childName != nullptr ? childName : "(nil)");
  size_t len = std::strlen(parentName);
  if (childName != nullptr) len += 1 + std::strlen(childName);
  if (len >= kMaxPathLen) {
    TRACE(Client, Err, "mkdirs failed, path length %lld greater than %lld or less than minimum",
          static_cast<ll>(len + 1), static_cast<ll>(kMaxPathLen));
    return EINVAL;
  }
  Mkdirs m{this,     parentName, childName,          trailpath,       mask, mode, returnFid,
           compress, chunkSize,  createIntermediate, nameSizeInBytes, {},   false};
  int err = m.Run();
  TRACE(Client, Debug, "<TraverseAndCreateDirs: parentName %s, childName %s, err %lld", parentName,
        childName != nullptr ? childName : "(nil)", static_cast<ll>(err));
  return err;
}

}  // namespace tyrn::fs
