#include "fs/client/fileclient/cc/support/other_cluster.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

// The trail's path inside its own cluster: without "/tyrn/<name>" or the
// URI's scheme and authority.
std::string PathInCluster(const std::string& trail) {
  const char* t = trail.c_str();
  if (std::strncmp(t, kClusterPathHead, std::strlen(kClusterPathHead)) == 0) {
    const char* p = t + std::strlen(kClusterPathHead);
    while (*p == '/') p++;
    p += std::strcspn(p, "/");
    return *p == '\0' ? "/" : p;
  }
  const char* p = parsePath(t);
  return p == nullptr || *p == '\0' ? "/" : p;
}

}  // namespace

ClusterPath::~ClusterPath() {
  for (FenClient* c : connected_) ReleaseClient(c);
}

bool ClusterPath::Follow(char* trail, int* err) {
  std::string t = trail != nullptr ? trail : "";
  std::free(trail);
  if (*err != kOtherCluster || t.empty()) return false;
  return MoveTo(t, err);
}

bool ClusterPath::FollowParent(char* trail, int* err) {
  std::string t = trail != nullptr ? trail : "";
  std::free(trail);
  if (*err != kOtherCluster || t.empty()) return false;
  const char* last = LastName(path_.c_str());
  if (*last != '\0') {
    if (t.back() != '/') t += '/';
    t += last;
  }
  return MoveTo(t, err);
}

FenClient* ClusterPath::TakeClient() {
  if (!connected_.empty() && connected_.back() == client_) {
    connected_.pop_back();
  } else {
    RetainClient(client_);
  }
  return client_;
}

bool ClusterPath::MoveTo(const std::string& trail, int* err) {
  if (connected_.size() >= static_cast<size_t>(kMaxClusterHops)) {
    TRACE(LibHdfsApiSupport, Err, "path %s leads through more than %d clusters", path_.c_str(),
          kMaxClusterHops);
    *err = ELOOP;
    return false;
  }
  if (trail.size() > kMaxPath) {
    *err = ENAMETOOLONG;
    return false;
  }
  FenClient* next = connectPath(trail.c_str());
  if (next == nullptr) {
    TRACE(LibHdfsApiSupport, Debug, "could not connect to the cluster of %s", trail.c_str());
    *err = kOtherCluster;
    return false;
  }
  connected_.push_back(next);
  client_ = next;
  path_ = PathInCluster(trail);
  TRACE(LibHdfsApiSupport, Debug, "following %s into another cluster as %s", trail.c_str(),
        path_.c_str());
  return true;
}

const char* LastName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

std::string ParentOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace tyrn::fs
