// The path forms that send nothing to the cluster: another daemon process
// made the change, and this process brings its inode table, path cache and
// buffers in line with it.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/export.h"
#include "tyrn/fuse_ops.h"

namespace {

int Fail(int err) {
  errno = err;
  return -1;
}

// The fid of the directory that holds `path`: 0 or the error.
int ParentFid(FenClient* clnt, const char* path, tyrn::fs::FidMsg* fid) {
  const char* lastSlash = std::strrchr(path, '/');
  if (lastSlash == nullptr) return EINVAL;
  char* trail = nullptr;
  const int err =
      tyrn::fs::Positive(clnt->LookupFid(path, lastSlash, &trail, fid, true, nullptr, nullptr));
  std::free(trail);
  return err;
}

}  // namespace

extern "C" {

TYRN_EXPORT int fuseRenameSecondary(hdfsFS fs, const char* src, const char* dst) {
  if (fs == nullptr || src == nullptr || dst == nullptr) return Fail(EINVAL);
  FenClient* clnt = tyrn::fs::GetFenClntFromFS(fs);
  if (clnt == nullptr) return -1;
  tyrn::fs::FidMsg srcParent;
  const int err = ParentFid(clnt, src, &srcParent);
  if (err != 0) return Fail(err);
  clnt->itab().Invalidate(srcParent, true);
  tyrn::fs::FidMsg dstParent;
  if (ParentFid(clnt, dst, &dstParent) == 0) clnt->itab().Invalidate(dstParent, true);
  tyrn::fs::PurgePaths(clnt, src, dst);
  return 0;
}

TYRN_EXPORT int fuseUnlinkSecondary(hdfsFS fs, const char* path, void* obj, uint8_t free) {
  if (fs == nullptr || path == nullptr || obj == nullptr) return Fail(EINVAL);
  FenClient* clnt = tyrn::fs::GetFenClntFromFS(fs);
  if (clnt == nullptr) return -1;
  auto* fid = static_cast<tyrn::fs::FidMsg*>(obj);
  tyrn::fs::FidMsg parent;
  const int err = ParentFid(clnt, path, &parent);
  if (err != 0) {
    // The caller gave the fid up with `free`, also when the call fails.
    if (free != 0) delete fid;
    return Fail(err);
  }
  // An open file is marked deleted; the reference the marking gives is
  // dropped with the result at once.
  clnt->itab().MarkDelete(*fid, parent, nullptr, clnt);
  tyrn::fs::PurgePaths(clnt, path);
  clnt->itab().Invalidate(parent, false);
  if (free != 0) delete fid;
  return 0;
}

TYRN_EXPORT int fuseTruncateSecondary(hdfsFS fs, const char* path, void* obj, uint64_t filesize,
                                      uint8_t free) {
  if (fs == nullptr || path == nullptr || obj == nullptr) return Fail(EINVAL);
  FenClient* clnt = tyrn::fs::GetFenClntFromFS(fs);
  if (clnt == nullptr) return -1;
  auto* fid = static_cast<tyrn::fs::FidMsg*>(obj);
  clnt->LocalTruncate(fid, path, filesize);
  if (free != 0) delete fid;
  return 0;
}

}  // extern "C"
