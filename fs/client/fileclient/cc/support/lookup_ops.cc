// Looking paths up and changing their attributes.
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/listing.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

void PurgePaths(FenClient* c, const char* a, const char* b) {
  FidCache* cache = c->fidCache();
  if (cache == nullptr) return;
  const char* paths[] = {a, b};
  cache->PurgeFidCacheEntries(std::span<const char* const>(paths, b != nullptr ? 2 : 1));
}

int LookupWithAttrs(FenClient* c, const char* path, bool resolveLast, const FidMsg* startFid,
                    FidMsg* fid, FenClntFileAttr* attrs) {
  int err = Positive(c->LookupFid(path, nullptr, nullptr, fid, resolveLast, startFid, attrs));
  if (err == 0 && attrs->valid == 0) err = Positive(c->GetAttr(fid, attrs, nullptr));
  return err;
}

int lookupattr(FenClient* fenClnt, const char* name, bool /*needSlashTyrn*/, FenClntFileAttr* fattr,
               FidMsg* fid) {
  ClusterPath cp(fenClnt, name);
  bool retried = false;
  for (;;) {
    FenClient* c = cp.client();
    *fattr = FenClntFileAttr();
    char* trail = nullptr;
    bool fromCache = false;
    int err = Positive(
        c->LookupFid(cp.path(), nullptr, &trail, fid, false, nullptr, fattr, nullptr, &fromCache));
    if (err != 0) {
      if (cp.Follow(trail, &err)) continue;
      TRACE(LibHdfsApiSupport, Debug, "lookupattr: File %s, LookupFid rpc error = %lld", name,
            static_cast<ll>(err));
      return err;
    }
    std::free(trail);
    if (fattr->valid == 0) {
      err = Positive(c->GetAttr(fid, fattr, nullptr));
      if (Stale(err) && !retried) {
        retried = true;
        c->DeletePathFromCache(cp.path());
        continue;
      }
      if (err != 0) {
        TRACE(LibHdfsApiSupport, Err, "lookupattr failed for file %s, rpc error %s(%lld)", name,
              STRERROR(err), static_cast<ll>(err));
        return err;
      }
    }
    uint64_t size = 0;
    if (c->GetFileSizeFromCache(fid, &size) == 0) fattr->fileSize = size;
    return 0;
  }
}

int lookupattr(FenClient* fenClnt, const char* name, bool needSlashTyrn) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs lookupattr -- %s", name);
  FenClntFileAttr fattr;
  FidMsg fid;
  int err = lookupattr(fenClnt, name, needSlashTyrn, &fattr, &fid);
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs lookupattr -- %s", name);
  return err;
}

hdfsFileInfo* getattr(FenClient* fenClnt, const char* name, bool needSlashTyrn) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs getattr -- %s", name);
  FenClntFileAttr fattr;
  FidMsg fid;
  hdfsFileInfo* info = nullptr;
  const int err = lookupattr(fenClnt, name, needSlashTyrn, &fattr, &fid);
  if (err == 0) {
    fattr.fid = fid;
    info = createHdfsFileInfo(fenClnt, name, &fattr, nullptr, needSlashTyrn);
  } else {
    // A refusal must not read as a record that merely was not made.
    errno = err < 0 ? -err : err;
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs getattr -- %s", name);
  return info;
}

int setattr(FenClient* fenClnt, const char* name, int mask, int uid, int gid, uint64_t mtime,
            uint64_t atime, int mode, int replication, bool canCompress, uint64_t chunkSize,
            uint64_t fileSize) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs setattr -- %s", name);
  FenClntFileAttr rec;
  rec.mask = mask;
  rec.uid = uid;
  rec.gid = gid;
  rec.atime = atime;
  rec.mtime = mtime;
  rec.canCompress = canCompress;
  rec.mode = mode;
  rec.chunkSize = chunkSize;
  rec.replication = replication;
  if ((mask & TruncateBit) != 0) rec.fileSize = fileSize;
  TRACE(LibHdfsApiSupport, Debug, "setattr: File %s, mode %o", name, mode);
  ClusterPath cp(fenClnt, name);
  bool retried = false;
  int err = 0;
  for (;;) {
    FenClient* c = cp.client();
    char* trail = nullptr;
    FidMsg fid;
    FenClntFileAttr found;
    err = Positive(c->LookupFid(cp.path(), nullptr, &trail, &fid, mode != -1, nullptr, &found));
    if (err != 0) {
      if (cp.Follow(trail, &err)) continue;
      TRACE(LibHdfsApiSupport, Debug, "setattr: File %s, LookupFid rpc error = %lld", name,
            static_cast<ll>(err));
      break;
    }
    std::free(trail);
    FenClntFileAttr change = rec;
    err = Positive(c->SetAttr(fid, &change, true, nullptr, true));
    if (Stale(err) && !retried) {
      retried = true;
      c->DeletePathFromCache(cp.path());
      continue;
    }
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Err, "setattr failed for file %s, %s(%lld)", name, STRERROR(err),
            static_cast<ll>(err));
    }
    break;
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs setattr -- %s", name);
  return err;
}

}  // namespace tyrn::fs
