#include "fs/client/fileclient/cc/libhdfs/hdfs_path_form.h"

#include <cerrno>

#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_CC);

namespace tyrn::fs {

int FailWith(int err) {
  errno = err;
  return -1;
}

bool NoPath(const char* path) {
  if (path != nullptr && path[0] != '\0') return false;
  TRACE(LibHdfsApi, Err, "NULL or Invalid path");
  errno = EINVAL;
  return true;
}

bool ParsedPath(const char* uri, std::string* out) {
  const char* path = parsePath(uri);
  if (path == nullptr || path[0] == '\0') {
    TRACE(LibHdfsApi, Err, "Failed to parse uri");
    errno = EINVAL;
    return false;
  }
  const int err = AbsolutePath(path, out);
  if (err != 0) {
    errno = err;
    return false;
  }
  return true;
}

}  // namespace tyrn::fs
