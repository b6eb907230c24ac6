// Removing names by parent fid, the inode-table marks of files removed while
// open, and the forms that only bring this process's caches in line with a
// change that another daemon process made.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/inode_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_FUSE_SUPPORT_CC);

using tyrn::fs::ClientOf;
using tyrn::fs::FidOf;
using tyrn::fs::FidWords;
using tyrn::fs::InodeRef;
using tyrn::fs::STRERROR;

namespace {

using ll = long long;

// The checks that the removals share; the client, or null after the trace.
FenClient* CheckRemoval(hdfsFS fs, FuseFid* pFid, const char* name) {
  if (fs == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "fs object is NULL");
    return nullptr;
  }
  if (name == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "name is NULL");
    return nullptr;
  }
  if (pFid == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "pFid is NULL");
    return nullptr;
  }
  return ClientOf(fs);
}

// Hides a file that is open here, so that it goes at its last close. The
// caller's mark holds the inode until the hidden name is recorded as the
// one to unlink; then the mark's reference goes. When the file cannot be
// hidden the mark is taken off again: the name stays, and so does the file.
int HideOpenFile(FenClient* c, const FidMsg& parent, const FidMsg& child, const char* name,
                 InodeRef marked) {
  std::string hidden;
  int err = c->MakeHidden(&parent, name, &hidden);
  if (err == 0) {
    c->itab().RenameInInode(child, parent, hidden.c_str());
  } else {
    c->itab().UnmarkDelete(child);
  }
  marked.reset();
  if (err == 0) c->itab().Invalidate(parent, false);
  return err;
}

}  // namespace

extern "C" {

TYRN_EXPORT int remove_ll(hdfsFS fs, FuseFid* pFid, const char* name, FuseFid* cFid,
                          bool recursive) {
  if (fs == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "fs object is NULL");
    return EINVAL;
  }
  if (name == nullptr || *name == '\0') {
    TRACE(LibHdfsApiSupport, Err, "name is NULL");
    return EINVAL;
  }
  if (pFid == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "parent fid is NULL");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr) return EINVAL;
  FidMsg parent = FidOf(pFid);
  FidMsg child = FidOf(cFid);
  FidWords w(parent);
  bool isDir = false;
  if (cFid != nullptr) {
    FenClntFileAttr record;
    int err = tyrn::fs::lookupattr(fs, &child, &record);
    if (err != 0) return err;
    isDir = record.fileType == tyrn::fs::FTDirectory;
  }
  // A directory open here is marked so that nothing is renamed into it; it
  // has nothing to unlink at its last close.
  InodeRef marked = c->itab().MarkDelete(child, parent, isDir ? "" : name, c);
  int err = 0;
  if (!isDir) {
    TRACE(LibHdfsApiSupport, Debug, "remove: File %s in parent %llu.%llu.%llu", name, w.cid,
          w.cinum, w.uniq);
    if (marked) {
      err = HideOpenFile(c, parent, child, name, std::move(marked));
      if (err == 0) return 0;
    } else {
      err = c->Unlink(&parent, name);
      c->itab().Invalidate(child, false);
    }
  } else {
    if (recursive) {
      TRACE(LibHdfsApiSupport, Debug,
            "remove: Dir %s, in parent %llu.%llu.%llu doing recursive rmdir", name, w.cid, w.cinum,
            w.uniq);
      err = c->Rmdirs(&parent, name);
    } else {
      TRACE(LibHdfsApiSupport, Debug,
            "remove: Dir %s, in parent %llu.%llu.%llu doing non-recursive rmdir", name, w.cid,
            w.cinum, w.uniq);
      err = c->Rmdir(&parent, name);
    }
    // A directory that is still there is not removed.
    if (err != 0 && marked) c->itab().UnmarkDelete(child);
    marked.reset();
  }
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "remove: File %s, rpc error, %s(%lld) in parent %llu.%llu.%llu",
          name, STRERROR(err), static_cast<ll>(err), w.cid, w.cinum, w.uniq);
  }
  c->itab().Invalidate(parent, false);
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support remove -- %s in parent %llu.%llu.%llu",
        name, w.cid, w.cinum, w.uniq);
  return err;
}

TYRN_EXPORT int rmdir_ll(hdfsFS fs, FuseFid* pFid, const char* name) {
  FenClient* c = CheckRemoval(fs, pFid, name);
  if (c == nullptr) return EINVAL;
  FidMsg parent = FidOf(pFid);
  return tyrn::fs::ChangedEntries(c, parent, c->Rmdir(&parent, name));
}

TYRN_EXPORT int unlink_ll(hdfsFS fs, FuseFid* pFid, const char* name) {
  FenClient* c = CheckRemoval(fs, pFid, name);
  if (c == nullptr) return EINVAL;
  FidMsg parent = FidOf(pFid);
  return tyrn::fs::ChangedEntries(c, parent, c->Unlink(&parent, name));
}

TYRN_EXPORT int make_hidden(hdfsFS fs, FuseFid* pFid, const char* name) {
  FenClient* c = CheckRemoval(fs, pFid, name);
  if (c == nullptr) return EINVAL;
  FidMsg parent = FidOf(pFid);
  return tyrn::fs::ChangedEntries(c, parent, c->MakeHidden(&parent, name));
}

TYRN_EXPORT int mark_delete(hdfsFS fs, FuseFid* cFid, FuseFid* pFid, bool* canDelete) {
  if (fs == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "fs object is NULL");
    return EINVAL;
  }
  if (pFid == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "pFid is NULL");
    return EINVAL;
  }
  if (cFid == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "cFid is NULL");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr || canDelete == nullptr) return EINVAL;
  // The mark's own reference goes at once: the file goes at its last
  // close, which the mark's hold would otherwise never let come.
  InodeRef marked = c->itab().MarkDelete(FidOf(cFid), FidOf(pFid), nullptr, c);
  *canDelete = !marked;
  return 0;
}

TYRN_EXPORT int invalidate_inode(hdfsFS fs, FuseFid* f, bool forced) {
  if (fs == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "fs is NULL");
    return EINVAL;
  }
  if (f == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "fid is NULL");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr) return EINVAL;
  c->itab().Invalidate(FidOf(f), forced);
  return 0;
}

TYRN_EXPORT int inode_has_pending_bufs(hdfsFS fs, FuseFid* fid) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || fid == nullptr) return 0;
  return c->itab().HasPendingBuffers(FidOf(fid)) ? 1 : 0;
}

TYRN_EXPORT int setattr_ll_secondary(hdfsFS fs, FuseFid* cFid, int to_set, struct stat* attr) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || cFid == nullptr || attr == nullptr) {
    errno = EINVAL;
    return -1;
  }
  FidMsg fid = FidOf(cFid);
  if ((to_set & SATruncateBit) != 0) {
    c->LocalTruncate(&fid, nullptr, static_cast<uint64_t>(attr->st_size));
  }
  if ((to_set & (SAUserBit | SAGroupBit | SAModeBit)) != 0) {
    // The access rights changed: what this process buffered goes out and
    // what it cached is read again.
    c->FlushAndInvalidateReadPages(&fid, 0);
  } else if ((to_set & SATruncateBit) == 0) {
    c->FlushBuffers(&fid);
  }
  return 0;
}

TYRN_EXPORT int unlink_ll_secondary(hdfsFS fs, FuseFid* pFid, FuseFid* cFid) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || pFid == nullptr || cFid == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const FidMsg parent = FidOf(pFid);
  c->itab().MarkDelete(FidOf(cFid), parent, nullptr, c).reset();
  c->itab().Invalidate(parent, false);
  return 0;
}

TYRN_EXPORT int rename_ll_secondary(hdfsFS fs, FuseFid* spFid, FuseFid* dpFid) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || spFid == nullptr || dpFid == nullptr) {
    errno = EINVAL;
    return -1;
  }
  c->itab().Invalidate(FidOf(spFid), true);
  c->itab().Invalidate(FidOf(dpFid), true);
  return 0;
}

}  // extern "C"
