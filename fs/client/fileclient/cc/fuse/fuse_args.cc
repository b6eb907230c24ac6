#include "fs/client/fileclient/cc/fuse/fuse_args.h"

#include <cerrno>

#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FUSE_API_CC);

namespace tyrn::fs {

bool Refuse(const char* why) {
  TRACE(FuseAPI, Err, "%s", why);
  errno = EINVAL;
  return true;
}

FenClient* FuseClient(hdfsFS fs) {
  if (fs == nullptr) {
    Refuse("NULL fs");
    return nullptr;
  }
  return GetFenClntFromFS(fs);
}

const char* FusePath(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    Refuse("NULL or Invalid path");
    return nullptr;
  }
  const char* parsed = parsePath(path);
  if (parsed == nullptr || parsed[0] == '\0') {
    Refuse("Failed to parse uri");
    return nullptr;
  }
  return parsed;
}

int FuseResult(int err) {
  if (err == 0) return 0;
  errno = err;
  return -1;
}

}  // namespace tyrn::fs
