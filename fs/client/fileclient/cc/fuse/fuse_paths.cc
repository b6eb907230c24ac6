// The path operations of a mount: attributes, truncation, times, links,
// special files, directories, owners, renames, disk status and fids. Each
// takes the client from the handle (the daemon installed the caller's user
// on the thread), checks its arguments and makes one call of the support
// layer or of the C file-system API.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/fuse_args.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/fuse_ops.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FUSE_API_CC);

using tyrn::fs::FuseClient;
using tyrn::fs::FusePath;
using tyrn::fs::FuseResult;

namespace {

constexpr int kLinkMode = 0777;

// Changes one attribute of a path: the support layer's setattr with all
// else left alone.
int SetOne(FenClient* clnt, const char* path, int mask, uint64_t fileSize) {
  return tyrn::fs::setattr(clnt, path, mask, -1, -1, 0, 0, -1, 0, true, 0, fileSize);
}

bool StartsWithClusterHead(const char* path) {
  return std::strncmp(path, tyrn::fs::kClusterPathHead, std::strlen(tyrn::fs::kClusterPathHead)) ==
         0;
}

}  // namespace

extern "C" {

TYRN_EXPORT int getAttrStat(FenClient* client, const char* name, bool needSlashTyrn,
                            FuseFileAttr* ffa) {
  TRACE(FuseAPI, Debug, " -- Enter libhdfs getattrStat -- %s", name != nullptr ? name : "(nil)");
  if (client == nullptr || name == nullptr || ffa == nullptr) return EINVAL;
  tyrn::fs::FenClntFileAttr fattr;
  tyrn::fs::FidMsg fid;
  int err = tyrn::fs::lookupattr(client, name, needSlashTyrn, &fattr, &fid);
  if (err == 0) {
    fattr.fid = fid;
    err = fuseConvertToFuseFileAttrs(&fattr, ffa);
  }
  TRACE(FuseAPI, Debug, " -- Exit libhdfs getattrStat -- %s", name != nullptr ? name : "(nil)");
  return err;
}

TYRN_EXPORT int fuseGetAttr(hdfsFS fs, const char* path, FuseFileAttr* ffa) {
  FenClient* clnt = FuseClient(fs);
  if (clnt == nullptr) return -1;
  if (ffa == nullptr && tyrn::fs::Refuse("NULL fuse file attrs")) return -1;
  const char* p = FusePath(path);
  if (p == nullptr) return -1;
  return FuseResult(getAttrStat(clnt, p, StartsWithClusterHead(p), ffa));
}

TYRN_EXPORT int fuseTruncate(hdfsFS fs, const char* path, tOffset newSize) {
  FenClient* clnt = FuseClient(fs);
  if (clnt == nullptr) return -1;
  const char* p = FusePath(path);
  if (p == nullptr) return -1;
  return FuseResult(SetOne(clnt, p, tyrn::fs::TruncateBit, static_cast<uint64_t>(newSize)));
}

TYRN_EXPORT int fuseUtimens(hdfsFS fs, const char* path, const struct timespec* /*tv*/) {
  FenClient* clnt = FuseClient(fs);
  if (clnt == nullptr) return -1;
  const char* p = FusePath(path);
  if (p == nullptr) return -1;
  return FuseResult(SetOne(clnt, p, tyrn::fs::ServerMtimeBit, 0));
}

TYRN_EXPORT int fuseCreateSymlink(hdfsFS fs, const char* oldPath, const char* newPath, int mask) {
  FenClient* clnt = FuseClient(fs);
  if (clnt == nullptr) return -1;
  if ((oldPath == nullptr || oldPath[0] == '\0' || newPath == nullptr || newPath[0] == '\0') &&
      tyrn::fs::Refuse("Either oldPath or newPath is invalid")) {
    return -1;
  }
  const int err =
      tyrn::fs::createSymlink(clnt, oldPath, newPath, true, mask, tyrn::fs::getModeBits(kLinkMode));
  return FuseResult(err < 0 ? EINVAL : err);
}

TYRN_EXPORT int fuseCreateDevice(hdfsFS fs, const char* path, mode_t umask, mode_t mode,
                                 dev_t dev) {
  FenClient* clnt = FuseClient(fs);
  if (clnt == nullptr) return -1;
  const char* p = FusePath(path);
  if (p == nullptr) return -1;
  const mode_t m = mode & ~umask;
  tyrn::fs::FenClntFileAttr rec;
  FillDeviceAttrs(&rec, &dev, m);
  int err = 0;
  tyrn::fs::create(clnt, p, 0, static_cast<int>(m), false, 0, 0, &err, nullptr, &rec, nullptr);
  if (err != 0) errno = err;
  return err;
}

TYRN_EXPORT int fuseCreateDirectory(hdfsFS fs, const char* path, mode_t umask, mode_t mode) {
  return hdfsCreateDirectoryInternal(fs, path, nullptr, static_cast<int>(mode & ~umask));
}

TYRN_EXPORT int fuseChown(hdfsFS fs, const char* path, int uid, int gid) {
  return hdfsChown2(fs, path, uid, gid);
}

TYRN_EXPORT int fuseRename(hdfsFS fs, const char* oldPath, const char* newPath) {
  if (FuseClient(fs) == nullptr) return -1;
  return hdfsRename(fs, oldPath, newPath) == 0 ? 0 : errno;
}

TYRN_EXPORT int fuseReadLink(hdfsFS fs, const char* path, char* buf, size_t bufsize) {
  FenClient* clnt = FuseClient(fs);
  if (clnt == nullptr) return -1;
  if (path == nullptr || buf == nullptr || bufsize == 0) {
    errno = EINVAL;
    return -1;
  }
  char* target = tyrn::fs::readlink(clnt, path);
  if (target == nullptr) return errno;
  const size_t n = std::min(std::strlen(target), bufsize - 1);
  std::memcpy(buf, target, n);
  buf[n] = '\0';
  std::free(target);
  return 0;
}

TYRN_EXPORT int fuseGetDiskStatus(hdfsFS fs, uint64_t* capacity, uint64_t* used) {
  if (fs == nullptr) {
    TRACE(FuseAPI, Err, "Null fs");
    errno = EINVAL;
    return -1;
  }
  FenClient* clnt = tyrn::fs::GetFenClntFromFS(fs);
  if (clnt == nullptr) return -1;
  clnt->cidCache().getDiskStatus(capacity, used);
  return 0;
}

TYRN_EXPORT FidMsg* fuseGetFid(hdfsFS fs, const char* path) {
  if (fs == nullptr || path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  FenClient* clnt = tyrn::fs::GetFenClntFromFS(fs);
  if (clnt == nullptr) return nullptr;
  auto fid = std::make_unique<tyrn::fs::FidMsg>();
  char* trail = nullptr;
  const int err = tyrn::fs::Positive(
      clnt->LookupFid(path, nullptr, &trail, fid.get(), false, nullptr, nullptr));
  std::free(trail);
  if (err != 0) {
    errno = err;
    return nullptr;
  }
  return fid.release();
}

}  // extern "C"
