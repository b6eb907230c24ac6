// Renaming and removing names.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

// The directory that holds the last name of cp's path, on whichever
// cluster the walk ends; a link that names the directory is followed, as
// the path's '/' after it asks. EINVAL for a path without a last name.
int FindParent(ClusterPath* cp, FidMsg* parentFid) {
  for (;;) {
    const char* p = cp->path();
    const char* slash = std::strrchr(p, '/');
    if (slash == nullptr || slash[1] == '\0') return EINVAL;
    char* trail = nullptr;
    FenClntFileAttr attrs;
    int err = Positive(cp->client()->LookupFid(p, slash, &trail, parentFid, true, nullptr, &attrs));
    if (err == 0) {
      std::free(trail);
      return 0;
    }
    if (!cp->FollowParent(trail, &err)) return err;
  }
}

bool MarkedForDelete(FenClient* c, const FidMsg& dir, const char* which) {
  if (!c->itab().IsMarkedForDelete(dir)) return false;
  TRACE(LibHdfsApiSupport, Debug, "%s parent fid %llu.%llu.%llu is marked for delete", which,
        static_cast<ull>(dir.cid()), static_cast<ull>(dir.cinum()), static_cast<ull>(dir.uniq()));
  return true;
}

// Where a rename puts the source: the destination's parent and last name,
// or the destination itself when it is a directory.
struct Target {
  FidMsg dir;
  std::string name;
  bool replacesFile = false;  // an existing non-directory is there
  FidMsg existing;
};

int FindTarget(FenClient* c, const char* dstp, const FidMsg& dstParent, const char* srcName,
               Target* t) {
  FidMsg fid;
  FenClntFileAttr attrs;
  int err = LookupWithAttrs(c, LastName(dstp), true, &dstParent, &fid, &attrs);
  t->dir = dstParent;
  t->name = LastName(dstp);
  if (err == ENOENT) return 0;
  if (err != 0) return err;
  t->existing = fid;
  if (attrs.fileType == FTDirectory) {
    t->dir = fid;
    t->name = srcName;
  } else {
    t->replacesFile = true;
  }
  return 0;
}

// One try of a rename: 0, or the error.
int RenameOnce(ClusterPath* src, ClusterPath* dst) {
  FidMsg srcParent;
  int err = FindParent(src, &srcParent);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Debug, "rename: File %s, LookupFid rpc error = %lld", src->path(),
          static_cast<ll>(err));
    return err;
  }
  FenClient* c = src->client();
  if (MarkedForDelete(c, srcParent, "Source")) return ENOENT;
  // The source must exist before anything at the destination is touched.
  const char* srcName = LastName(src->path());
  FidMsg srcFid;
  FenClntFileAttr srcAttrs;
  err = Positive(c->LookupFid(srcName, nullptr, nullptr, &srcFid, false, &srcParent, &srcAttrs));
  if (err != 0) return err;
  FidMsg dstParent;
  if ((err = FindParent(dst, &dstParent)) != 0) {
    TRACE(LibHdfsApiSupport, Debug, "rename: File %s, LookupFid rpc error = %lld", dst->path(),
          static_cast<ll>(err));
    return err;
  }
  if (dst->client()->clusterName() != c->clusterName()) return EXDEV;
  Target t;
  if ((err = FindTarget(c, dst->path(), dstParent, srcName, &t)) != 0) return err;
  if ((t.replacesFile && SameFid(t.existing, srcFid)) ||
      (SameFid(t.dir, srcParent) && t.name == srcName)) {
    return 0;
  }
  if (MarkedForDelete(c, t.dir, "Destination")) return ENOENT;
  TRACE(LibHdfsApiSupport, Debug,
        "rename: src %s, dst %s, srcFid %llu.%llu.%llu, dstFid %llu.%llu.%llu", src->path(),
        dst->path(), static_cast<ull>(srcParent.cid()), static_cast<ull>(srcParent.cinum()),
        static_cast<ull>(srcParent.uniq()), static_cast<ull>(t.dir.cid()),
        static_cast<ull>(t.dir.cinum()), static_cast<ull>(t.dir.uniq()));
  err = Positive(c->Rename(&srcParent, &t.dir, srcName, t.name.c_str()));
  if (err == EEXIST && t.replacesFile) {
    // A server that does not replace: the file goes first, then the name.
    const std::string old = ParentOf(dst->path()) + "/" + t.name;
    err = remove(c, old.c_str(), false);
    if (err != 0 && !Stale(err)) {
      TRACE(LibHdfsApiSupport, Debug, "rename: File %s, Unlink rpc error = %lld", old.c_str(),
            static_cast<ll>(err));
      return err;
    }
    err = Positive(c->Rename(&srcParent, &t.dir, srcName, t.name.c_str()));
  }
  return err;
}

}  // namespace

int rename(FenClient* fenClnt, const char* srcp, const char* dstp) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs rename -- %s <-> %s", srcp, dstp);
  ClusterPath src(fenClnt, srcp);
  ClusterPath dst(fenClnt, dstp);
  int err = 0;
  for (bool retried = false;; retried = true) {
    err = RenameOnce(&src, &dst);
    FenClient* c = src.client();
    if (err == 0) {
      PurgePaths(c, src.path(), dst.path());
      break;
    }
    if (Stale(err) && !retried) {
      c->DeletePathFromCache(src.path());
      continue;
    }
    TRACE(LibHdfsApiSupport, Err, "rename: file %s, errno %lld", srcp, static_cast<ll>(err));
    c->DeletePathFromCache(src.path());
    break;
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs rename -- ");
  return err;
}

int remove(FenClient* fenClnt, const char* name, bool recursive) {
  ClusterPath cp(fenClnt, name);
  int err = 0;
  for (bool retried = false;; retried = true) {
    FidMsg parentFid;
    if ((err = FindParent(&cp, &parentFid)) != 0) {
      TRACE(LibHdfsApiSupport, Debug, "remove: File %s, LookupFid rpc error = %lld", name,
            static_cast<ll>(err));
      break;
    }
    FenClient* c = cp.client();
    const char* last = LastName(cp.path());
    FidMsg fid;
    FenClntFileAttr attrs;
    err = LookupWithAttrs(c, last, false, &parentFid, &fid, &attrs);
    if (Stale(err) && !retried) {
      c->DeletePathFromCache(cp.path());
      c->DeletePathFromCache(ParentOf(cp.path()).c_str());
      continue;
    }
    if (err != 0) {
      c->DeletePathFromCache(cp.path());
      TRACE(LibHdfsApiSupport, Err, "remove: File %s, LookupFid rpc error = %s(%lld)", name,
            STRERROR(err), static_cast<ll>(err));
      break;
    }
    if (attrs.fileType != FTDirectory) {
      TRACE(LibHdfsApiSupport, Debug, "remove: File %s", name);
      err = Positive(c->Unlink(&parentFid, last));
    } else if (recursive) {
      TRACE(LibHdfsApiSupport, Debug, "remove: Dir %s, doing recursive rmdir", name);
      err = Positive(c->Rmdirs(&parentFid, last));
    } else {
      TRACE(LibHdfsApiSupport, Debug, "remove: Dir %s, doing non-recursive rmdir", name);
      err = Positive(c->Rmdir(&parentFid, last));
    }
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Err, "remove: File %s, rpc error, %s(%lld)", name, STRERROR(err),
            static_cast<ll>(err));
    }
    PurgePaths(c, cp.path());
    c->itab().Invalidate(fid, false);
    break;
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs remove -- %s", name);
  return err;
}

int removeRecursive(FenClient* fenClnt, const char* path) {
  if (path == nullptr || path[0] == '\0') {
    errno = EINVAL;
    return EINVAL;
  }
  FidMsg fid;
  FenClntFileAttr attrs;
  int err = LookupWithAttrs(fenClnt, path, false, nullptr, &fid, &attrs);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Debug, "RemoveRecursive: Path %s, LookupFid rpc error = %lld", path,
          static_cast<ll>(err));
    errno = err;
    return err;
  }
  if (attrs.fileType != FTDirectory) {
    TRACE(LibHdfsApiSupport, Debug, "RemoveRecursive: Path %s is not a directory", path);
    errno = EINVAL;
    return EINVAL;
  }
  err = Positive(fenClnt->RmdirsBatched(&fid, nullptr));
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Debug, "RemoveRecursive: Path %s failed error =%lld", path,
          static_cast<ll>(err));
    errno = err;
  }
  return err;
}

}  // namespace tyrn::fs
