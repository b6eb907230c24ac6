// Lookups and attribute reads and changes of the mount's inode operations,
// with the virtual ".dfs_attributes" file that every directory answers for.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/fuse_state.h"
#include "fs/client/fileclient/cc/fuse/inode_pieces.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_FUSE_SUPPORT_CC);

using tyrn::fs::FidWords;
using tyrn::fs::STRERROR;

namespace {

using ll = long long;

constexpr const char* kAttrFileName = ".dfs_attributes";
// The container ids of virtual files count down from here, one per library
// instance of the daemon.
constexpr uint32_t kAttrFileTopCid = 2047;
constexpr uint32_t kAttrFileUniq = 0xC0FFEE;
// Every virtual file shows this time (seconds), whatever its directory's.
constexpr time_t kAttrFileTime = 1454911765;
// The fixed part of the virtual file's text besides the chunk size's digits.
constexpr int kAttrFileFixedBytes = 28;
constexpr int kStatBlock = 512;
constexpr uint32_t kInumBits = 0x0FFFFFFF;

std::atomic<uint32_t> dfs_inum{0};

// The record's mode with the bits of its file type, which the record keeps
// apart: the file type is what a caller of inode_filetype_ll asks for.
int ModeWithType(FenClntFileAttr* record) {
  struct stat st {};
  fusePopulateStatMode(record, &st);
  return static_cast<int>(st.st_mode);
}

}  // namespace

namespace tyrn::fs {

FidMsg FidOf(const FuseFid* f) {
  FidMsg fid;
  if (f != nullptr) {
    fid.set_cid(f->cid);
    fid.set_cinum(f->cinum);
    fid.set_uniq(f->uniq);
  }
  return fid;
}

void ToFuseFid(const FidMsg& f, FuseFid* out) {
  if (out == nullptr) return;
  out->cid = f.cid();
  out->cinum = f.cinum();
  out->uniq = f.uniq();
}

FenClient* ClientOf(hdfsFS fs) { return fs != nullptr ? GetFenClntFromFS(fs) : nullptr; }

int ChangedEntries(FenClient* c, const FidMsg& dir, int result) {
  c->itab().Invalidate(dir, false);
  return result;
}

void UseHeldSize(FenClient* c, FidMsg* fid, FenClntFileAttr* fattr) {
  uint64_t size = 0;
  if (c->GetFileSizeFromCache(fid, &size) == 0) fattr->fileSize = size;
}

int lookupattr(hdfsFS fs, FidMsg* fid, FenClntFileAttr* fattr) {
  if (fid == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "lookupattr failed for NULL fid");
    return EINVAL;
  }
  if (fattr == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "lookupattr failed for NULL file attributes");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr) return EINVAL;
  FidWords w(*fid);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support lookupattr -- %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  int err = c->GetAttr(fid, fattr, nullptr);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "lookupattr failed: rpc error %s(%lld) for file %llu.%llu.%llu",
          STRERROR(err), static_cast<ll>(err), w.cid, w.cinum, w.uniq);
    return err;
  }
  UseHeldSize(c, fid, fattr);
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support lookupattr -- %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  return 0;
}

}  // namespace tyrn::fs

using tyrn::fs::ClientOf;
using tyrn::fs::FidOf;
using tyrn::fs::lookupattr;
using tyrn::fs::ToFuseFid;
using tyrn::fs::UseHeldSize;

extern "C" {

TYRN_EXPORT int dfs_get_nr_char_in_number(uint64_t number) {
  char buf[21];
  return std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(number));
}

TYRN_EXPORT uint32_t dfs_get_inum(void) {
  return dfs_inum.fetch_add(1, std::memory_order_relaxed) & kInumBits;
}

TYRN_EXPORT int dfs_attr_get_size(FuseFileAttr* attr) {
  return dfs_get_nr_char_in_number(static_cast<uint64_t>(attr->chunkSize)) + kAttrFileFixedBytes +
         (attr->canCompress ? 0 : 1);
}

TYRN_EXPORT int dfs_getattr_ll(hdfsFS fs, FuseFid* pFid, FuseFid childFid, FuseFileAttr* attr) {
  FidMsg parent = FidOf(pFid);
  FidWords w(parent);
  FenClntFileAttr record;
  int err = lookupattr(fs, &parent, &record);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "get attr for parent %llu.%llu.%llu failed with error %d", w.cid,
          w.cinum, w.uniq, err);
    return err;
  }
  record.fid = FidOf(&childFid);
  err = fuseConvertToFuseFileAttrs(&record, attr);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err,
          "%s: Unable to convert FuseFileAttrs for parent fid%llu.%llu.%llu", "dfs_getattr_ll",
          w.cid, w.cinum, w.uniq);
    errno = err;
    return err;
  }
  struct stat* st = &attr->stbuf;
  st->st_size = dfs_attr_get_size(attr);
  st->st_blksize = kStatBlock;
  st->st_blocks = (st->st_size + kStatBlock - 1) / kStatBlock;
  st->st_nlink = 1;
  st->st_atim.tv_sec = kAttrFileTime;
  st->st_mtim.tv_sec = kAttrFileTime;
  st->st_ctim.tv_sec = kAttrFileTime;
  st->st_mode &= ~(S_IFMT | S_ISVTX | S_IXUSR | S_IXGRP | S_IXOTH);
  st->st_mode |= S_IFREG;
  return 0;
}

TYRN_EXPORT int lookup_ll(hdfsFS fs, FuseFid* pFid, const char* name, FuseFid* retFid,
                          FuseFileAttr* attr) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || name == nullptr || retFid == nullptr) return EINVAL;
  FidMsg parent = FidOf(pFid);
  FidWords w(parent);
  if (std::strcmp(name, kAttrFileName) == 0) {
    TRACE(LibHdfsApiSupport, Debug, "FUSE lookup_ll dfs lookupattr %llu.%llu.%llu", w.cid, w.cinum,
          w.uniq);
    retFid->cid = kAttrFileTopCid - libIndex;
    retFid->cinum = dfs_get_inum();
    retFid->uniq = kAttrFileUniq;
    // The directory's attributes are read even when the caller wants none:
    // the virtual file exists only in a directory that does.
    FuseFileAttr unused;
    if (dfs_getattr_ll(fs, pFid, *retFid, attr != nullptr ? attr : &unused) != 0) {
      TRACE(LibHdfsApiSupport, Err, "Couldn't get childs attribute ");
      TRACE(LibHdfsApiSupport, Err, "get attr for %s in parent %llu.%llu.%llu failed with error %d",
            name, w.cid, w.cinum, w.uniq, EINVAL);
      return EINVAL;
    }
    return 0;
  }
  FidMsg fid;
  FenClntFileAttr record;
  bool fromCache = false;
  int err =
      c->LookupFid(name, nullptr, nullptr, &fid, false, &parent, &record, nullptr, &fromCache);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Debug, "lookup for %s in parent %llu.%llu.%llu failed with error %d",
          name, w.cid, w.cinum, w.uniq, err);
    return err;
  }
  if (record.valid) {
    if (!fromCache) UseHeldSize(c, &fid, &record);
  } else {
    err = lookupattr(fs, &fid, &record);
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Err, "get attr for %s in parent %llu.%llu.%llu failed with error %d",
            name, w.cid, w.cinum, w.uniq, err);
    }
  }
  ToFuseFid(fid, retFid);
  if (record.valid && attr != nullptr) {
    record.fid = fid;
    int cerr = fuseConvertToFuseFileAttrs(&record, attr);
    if (cerr != 0) {
      errno = cerr;
      err = cerr;
    }
  }
  return err;
}

TYRN_EXPORT int getattr_ll(hdfsFS fs, FuseFid* f, FuseFileAttr* attr) {
  if (attr == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "getAttrStat failed because stat buffer is not allocated");
    return EINVAL;
  }
  if (f == nullptr) return EINVAL;
  FidMsg fid = FidOf(f);
  FidWords w(fid);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support getattrStat -- %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  FenClntFileAttr record;
  int err = lookupattr(fs, &fid, &record);
  if (err == 0) {
    record.fid = fid;
    err = fuseConvertToFuseFileAttrs(&record, attr);
    if (f->uniq == 0) f->uniq = fid.uniq();
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support getattrStat -- %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  return err;
}

TYRN_EXPORT int getattrcache_ll(hdfsFS fs, FuseFid* f, FuseFileAttr* attr) {
  FidMsg fid = FidOf(f);
  FidWords w(fid);
  if (attr == nullptr) {
    TRACE(LibHdfsApiSupport, Err,
          "getattrcache failed because stat buffer is not allocated %llu.%llu.%llu", w.cid, w.cinum,
          w.uniq);
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr || f == nullptr) return EINVAL;
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support getattrcache -- %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  FenClntFileAttr record;
  int err = c->GetAttrFromCache(fid, &record, nullptr);
  if (err == 0) {
    UseHeldSize(c, &fid, &record);
    record.fid = fid;
    err = fuseConvertToFuseFileAttrs(&record, attr);
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support getattrStat -- %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  return err;
}

TYRN_EXPORT int getattr_by_name_ll(hdfsFS fs, FuseFid* pFid, const char* name, FuseFileAttr* attr) {
  FuseFid child{};
  int err = lookup_ll(fs, pFid, name, &child, attr);
  if (err != 0) TRACE(LibHdfsApiSupport, Err, "getattr: LookupFid failed with error %d", err);
  return err;
}

TYRN_EXPORT int getattrpath_ll(hdfsFS fs, const char* path, FuseFid* fid, FuseFileAttr* attr) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || path == nullptr || std::strcmp(path, "/") != 0 || fid == nullptr ||
      attr == nullptr) {
    return EINVAL;
  }
  FidMsg root;
  FenClntFileAttr record;
  char* trail = nullptr;
  bool fromCache = false;
  int err = c->LookupFid("/", nullptr, &trail, &root, false, nullptr, &record, nullptr, &fromCache);
  std::free(trail);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Debug, "lookupattr: File %s, LookupFid rpc error = %lld", path,
          static_cast<ll>(err));
    return err;
  }
  if (record.valid) {
    if (!fromCache) UseHeldSize(c, &root, &record);
  } else {
    err = c->GetAttr(&root, &record, nullptr);
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Err, "lookupattr failed for file %s, rpc error %s(%lld)", path,
            STRERROR(err), static_cast<ll>(err));
      return err;
    }
  }
  ToFuseFid(root, fid);
  record.fid = root;
  return fuseConvertToFuseFileAttrs(&record, attr);
}

TYRN_EXPORT int inode_filetype_ll(hdfsFS fs, FuseFid* f, int* mode) {
  if (f == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "inode_filetype_ll: fid is NULL ");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr || mode == nullptr) return EINVAL;
  FidMsg fid = FidOf(f);
  FenClntFileAttr record;
  if (c->GetAttrFromCache(fid, &record, nullptr) == 0) {
    *mode = ModeWithType(&record);
    return 0;
  }
  int err = c->DoGetAttr(&fid, &record, nullptr);
  if (err != 0) {
    FidWords w(fid);
    TRACE(LibHdfsApiSupport, Err, "inode_filetype_ll: Failed on fid %llu.%llu.%lluwith error %d",
          w.cid, w.cinum, w.uniq, err);
    return err;
  }
  *mode = ModeWithType(&record);
  return 0;
}

TYRN_EXPORT int setattr_ll(hdfsFS fs, FuseFid* fuseFid, int mask, FuseFileAttr* inAttr,
                           short replication, FuseFileAttr* outAttr, bool perm) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || fuseFid == nullptr || inAttr == nullptr) return EINVAL;
  FidMsg fid = FidOf(fuseFid);
  FidWords w(fid);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support setattr -- %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  FenClntFileAttr record;
  fuseConvertToFenClntAttrs(inAttr, mask, &record);
  record.fid = fid;
  record.keytype = 0;
  record.mask = mask;
  record.replication = replication;
  TRACE(LibHdfsApiSupport, Debug, "setattr: File %llu.%llu.%llu, mode %o", w.cid, w.cinum, w.uniq,
        static_cast<unsigned>(inAttr->stbuf.st_mode));
  FenClntFileAttr after;
  int err = c->SetAttr(fid, &record, perm, &after, true);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "setattr failed: %s(%lld) for file %llu.%llu.%llu", STRERROR(err),
          static_cast<ll>(err), w.cid, w.cinum, w.uniq);
    return err;
  }
  if (outAttr != nullptr) err = fuseConvertToFuseFileAttrs(&after, outAttr);
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support setattr -- %llu.%llu.%llu", w.cid, w.cinum,
        w.uniq);
  return err;
}

TYRN_EXPORT uint64_t getNameContainerSize_ll(hdfsFS fs, FuseFid* f) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || f == nullptr) return 0;
  FidMsg fid = FidOf(f);
  FidWords w(fid);
  TRACE(LibHdfsApiSupport, Debug,
        " -- Enter FUSE support getNameContainerSize -- File %llu.%llu.%llu", w.cid, w.cinum,
        w.uniq);
  uint64_t size = 0;
  int err = c->GetNameContainerSize(&fid, &size);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "getNameContainerSize failed: %s(%lld) for file %llu.%llu.%llu",
          STRERROR(err), static_cast<ll>(err), w.cid, w.cinum, w.uniq);
    size = 0;
  }
  TRACE(LibHdfsApiSupport, Debug,
        " -- Exit FUSE support getNameContainerSize -- File %llu.%llu.%llu", w.cid, w.cinum,
        w.uniq);
  return size;
}

}  // extern "C"
