// Making, linking and renaming names by parent fid: the creation, link and
// rename operations of the mount.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/inode_pieces.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_FUSE_SUPPORT_CC);

using tyrn::fs::ClientOf;
using tyrn::fs::FidOf;
using tyrn::fs::FidWords;
using tyrn::fs::Inode;
using tyrn::fs::STRERROR;
using tyrn::fs::ToFuseFid;

namespace {

using ll = long long;

// The process's chunk size for new files and directories, when the site
// options name one.
bool ConfiguredChunkSize(uint64_t* size) {
  if (!tyrn::fs::chunkSizePresentInConf.load()) return false;
  *size = tyrn::fs::chunkSize.load();
  return true;
}

}  // namespace

extern "C" {

TYRN_EXPORT int create_ll(hdfsFS fs, FuseFid* pFid, const char* name, int /*flags*/, mode_t mask,
                          mode_t mode, uint64_t* nameSizeInBytes, dev_t* dev, FuseFid* childFid,
                          FuseFileAttr* attr) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || pFid == nullptr || name == nullptr || *name == '\0') {
    errno = EINVAL;
    return EINVAL;
  }
  FidMsg parent = FidOf(pFid);
  FidWords w(parent);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support Create -- %s, in parent %llu.%llu.%llu",
        name, w.cid, w.cinum, w.uniq);
  const mode_t m = mode & ~mask;
  FenClntFileAttr req;
  req.mode = static_cast<int>(m);
  req.replication = 0;
  req.keytype = 0;
  FenClntFileAttr made;
  Inode* inode = nullptr;
  int err = 0;
  const bool regular = dev == nullptr || (m & S_IFMT) == S_IFREG;
  if (regular) {
    if (ConfiguredChunkSize(&req.chunkSize)) req.mask = tyrn::fs::ChunkSizeBit;
    inode = c->Create(&parent, name, &req, nullptr, &err, &made, nameSizeInBytes);
  } else {
    req.chunkSize = 0;
    FillDeviceAttrs(&req, dev, m);
    // A socket's type bits hold the regular-file bit, which leaves its
    // type unset there; it is made as a device like the other nodes, so
    // that it reads back as a socket.
    if ((m & S_IFMT) == S_IFSOCK) req.fileType = tyrn::fs::FTDevice;
    c->CreateDevice(&parent, name, &req, nullptr, &err, &made);
  }
  tyrn::fs::ChangedEntries(c, parent, 0);
  if (err < 0) err = -err;
  if (err == 0 || err == EEXIST) {
    TRACE(LibHdfsApiSupport, Debug, "<TyrnClient::create %s, in parent %llu.%llu.%llu inode %p",
          name, w.cid, w.cinum, w.uniq, static_cast<void*>(inode));
    // A node that exists already comes back without a record of its own.
    const bool known = inode != nullptr || made.valid;
    const FidMsg fid = inode != nullptr ? inode->primaryFid() : made.fid;
    int cerr = 0;
    if (attr != nullptr && known) {
      made.fid = fid;
      cerr = fuseConvertToFuseFileAttrs(&made, attr);
      if (cerr != 0) err = cerr;
    }
    if (cerr == 0 && known) ToFuseFid(fid, childFid);
  } else {
    TRACE(LibHdfsApiSupport, Err,
          "Create failed for file %s, error: %s(%lld) in parent %llu.%llu.%llu", name,
          STRERROR(err), static_cast<ll>(err), w.cid, w.cinum, w.uniq);
  }
  // The daemon opens the file on its own.
  if (inode != nullptr) c->Close(inode, true);
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support Create -- %s, in parent %llu.%llu.%llu",
        name, w.cid, w.cinum, w.uniq);
  errno = err;
  return err;
}

TYRN_EXPORT int mkdir_ll(hdfsFS fs, FuseFid* pFid, const char* name, int mask, int mode,
                         bool compress, FuseFid* childFid, FuseFileAttr* attr) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || pFid == nullptr || name == nullptr || *name == '\0') return EINVAL;
  FidMsg parent = FidOf(pFid);
  FidWords w(parent);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support mkdir -- %s in parent %llu.%llu.%llu",
        name, w.cid, w.cinum, w.uniq);
  uint64_t chunk = 0;
  if (ConfiguredChunkSize(&chunk)) mask |= tyrn::fs::ChunkSizeBit;
  FidMsg child;
  FenClntFileAttr record;
  char* trail = nullptr;
  int err = tyrn::fs::ChangedEntries(
      c, parent,
      c->Mkdir(&parent, name, mask, mode, &child, compress, chunk, &trail, nullptr, &record));
  std::free(trail);
  if (err < 0) err = -err;
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "mkdir for %s in parent %llu.%llu.%llu failed with error %d",
          name, w.cid, w.cinum, w.uniq, err);
    return err;
  }
  ToFuseFid(child, childFid);
  if (attr != nullptr) {
    record.fid = child;
    err = fuseConvertToFuseFileAttrs(&record, attr);
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support mkdirs -- %s in parent %llu.%llu.%llu",
        name, w.cid, w.cinum, w.uniq);
  return err;
}

TYRN_EXPORT int symlink_ll(hdfsFS fs, const char* target, FuseFid* parentFid, const char* linkname,
                           int /*mask*/, FuseFid* childFid, FuseFileAttr* attr) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || parentFid == nullptr || target == nullptr || *target == '\0' ||
      linkname == nullptr || *linkname == '\0') {
    errno = EINVAL;
    return -1;
  }
  FidMsg parent = FidOf(parentFid);
  FidMsg child;
  FenClntFileAttr record;
  int err = tyrn::fs::ChangedEntries(c, parent,
                                     c->createSymlink(&parent, target, linkname, &child, &record));
  if (err != 0) {
    FidWords w(parent);
    TRACE(LibHdfsApiSupport, Err,
          "createsymlink failed for file %s, rpc error %s(%lld) in parent%llu.%llu.%llu", linkname,
          STRERROR(err), static_cast<ll>(err), w.cid, w.cinum, w.uniq);
    return err;
  }
  if (attr != nullptr) {
    record.fid = child;
    err = fuseConvertToFuseFileAttrs(&record, attr);
    if (err != 0) {
      errno = err;
      return -1;
    }
  }
  ToFuseFid(child, childFid);
  return 0;
}

TYRN_EXPORT int link_ll(hdfsFS fs, FuseFid* sFuseFid, FuseFid* tFuseFid, const char* linkname,
                        FuseFileAttr* attr) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || sFuseFid == nullptr || tFuseFid == nullptr || linkname == nullptr ||
      *linkname == '\0') {
    return EINVAL;
  }
  // A hard link never leaves its container.
  if (sFuseFid->cid != tFuseFid->cid) return EXDEV;
  FidMsg source = FidOf(sFuseFid);
  FidMsg dir = FidOf(tFuseFid);
  FenClntFileAttr record;
  int err = tyrn::fs::ChangedEntries(c, dir, c->Link(&source, &dir, linkname, &record));
  if (err != 0) return err;
  if (attr != nullptr) {
    // A reply without the file's attributes leaves them to be fetched.
    if (!record.valid) err = tyrn::fs::lookupattr(fs, &source, &record);
    if (err == 0) {
      record.fid = source;
      err = fuseConvertToFuseFileAttrs(&record, attr);
    }
    if (err != 0) {
      errno = err;
      return -1;
    }
  }
  return 0;
}

TYRN_EXPORT int rename_ll(hdfsFS fs, FuseFid* srcPFid, const char* srcName, FuseFid* dstPFid,
                          const char* dstName) {
  FenClient* c = ClientOf(fs);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support rename -- %s <-> %s",
        srcName != nullptr ? srcName : "(null)", dstName != nullptr ? dstName : "(null)");
  if (srcName == nullptr || srcPFid == nullptr || dstPFid == nullptr) {
    TRACE(LibHdfsApiSupport, Debug, "FUSE support rename: non-NULL parameter expected, found NULL");
    return EINVAL;
  }
  if (c == nullptr) return EINVAL;
  if (dstName == nullptr) dstName = srcName;
  FidMsg src = FidOf(srcPFid);
  FidMsg dst = FidOf(dstPFid);
  FidWords s(src), d(dst);
  if (c->itab().IsMarkedForDelete(src)) {
    TRACE(LibHdfsApiSupport, Debug, "Source parent fid %llu.%llu.%llu is marked for delete", s.cid,
          s.cinum, s.uniq);
    return ENOENT;
  }
  if (c->itab().IsMarkedForDelete(dst)) {
    TRACE(LibHdfsApiSupport, Debug, "Destination parent fid %llu.%llu.%llu is marked for delete",
          d.cid, d.cinum, d.uniq);
    return ENOENT;
  }
  TRACE(LibHdfsApiSupport, Debug,
        "rename: src %s, dst %s, srcParentFid %llu.%llu.%llu, dstParentFid %llu.%llu.%llu", srcName,
        dstName, s.cid, s.cinum, s.uniq, d.cid, d.cinum, d.uniq);
  int err = c->Rename(&src, &dst, srcName, dstName);
  tyrn::fs::ChangedEntries(c, src, 0);
  tyrn::fs::ChangedEntries(c, dst, 0);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "rename: file %s, errno %lld", srcName, static_cast<ll>(err));
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support rename -- ");
  return err;
}

}  // extern "C"
