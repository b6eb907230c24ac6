// Reading and making symbolic and hard links.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/hard_link.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

constexpr int kLinkBufferSize = 4096;

char* TableLink(const FidMsg& fid) {
  char text[64];
  snprintf(text, sizeof text, "tyrn::table::%u.%u.%u", fid.cid(), fid.cinum(), fid.uniq());
  return strdup(text);
}

}  // namespace

char* readlink(FenClient* fenClnt, const char* path) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs readlink -- File %s", path);
  ClusterPath cp(fenClnt, path);
  char* result = nullptr;
  for (bool retried = false;;) {
    FenClient* c = cp.client();
    char* trail = nullptr;
    FidMsg fid;
    FenClntFileAttr attrs;
    int err = Positive(c->LookupFid(cp.path(), nullptr, &trail, &fid, false, nullptr, &attrs));
    if (err != 0) {
      if (cp.Follow(trail, &err)) continue;
      errno = err;
      TRACE(LibHdfsApiSupport, Debug,
            "readlink: Received LookupFid rpc error for file %s, error = %s(%lld)", path,
            STRERROR(err), static_cast<ll>(err));
      break;
    }
    std::free(trail);
    if (attrs.fileType == FTKvstore && attrs.filesubType == FSTKvTable) {
      TRACE(LibHdfsApiSupport, Debug, "readlink: Current file has type table, returing fake link");
      result = TableLink(fid);
      break;
    }
    char buf[kLinkBufferSize + 1] = {};
    err = Positive(c->Readlink(&fid, buf, kLinkBufferSize));
    if (Stale(err) && !retried) {
      retried = true;
      c->DeletePathFromCache(cp.path());
      continue;
    }
    if (err != 0) {
      errno = err;
      TRACE(LibHdfsApiSupport, Err, "readlink failed for file %s, rpc error %s(%lld)", path,
            STRERROR(err), static_cast<ll>(err));
      break;
    }
    result = strdup(buf);
    break;
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs readlink -- File %s", path);
  return result;
}

int createSymlink(FenClient* fenClnt, const char* target, const char* linkname, bool createParent,
                  int mask, int mode) {
  if (linkname == nullptr || target == nullptr || target[0] == '\0' || linkname[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  const std::string parent = ParentOf(linkname);
  const char* name = LastName(linkname);
  const uint64_t chunk = chunkSizePresentInConf ? chunkSize.load() : 0;
  int err = 0;
  for (bool retried = false;; retried = true) {
    FidMsg parentFid;
    err = Positive(fenClnt->TraverseAndCreateDirs(parent.c_str(), nullptr, nullptr, mask, mode,
                                                  &parentFid, true, chunk, createParent, nullptr));
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Debug, "createsymlink: File %s, TraverseAndCreateDirs error = %lld",
            linkname, static_cast<ll>(err));
      break;
    }
    err = Positive(fenClnt->createSymlink(&parentFid, target, name, nullptr, nullptr));
    if (Stale(err) && !retried) {
      fenClnt->DeletePathFromCache(parent.c_str());
      continue;
    }
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Debug, "createsymlink failed for file %s, rpc error %s(%lld)",
            linkname, STRERROR(err), static_cast<ll>(err));
    }
    break;
  }
  if (err != 0) errno = err;
  return err;
}

int createHardlink(FenClient* fenClnt, const char* srcp, const char* dstp) {
  if (srcp == nullptr || dstp == nullptr || srcp[0] == '\0' || dstp[0] == '\0') {
    errno = EINVAL;
    return EINVAL;
  }
  const int err = LinkPaths(fenClnt, srcp, dstp, nullptr, "createHardlink");
  if (err != 0) errno = err;
  return err;
}

}  // namespace tyrn::fs
