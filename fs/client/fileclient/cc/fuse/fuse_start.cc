// What a mount daemon calls around its operations: the process start, the
// connection to a cluster, the per-thread user, the group and primary
// marks, and the shared statistics segment.
#include <cerrno>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/fuse_state.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/client/fileclient/cc/write/write_settings.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/fuse_ops.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FUSE_API_CC);


namespace {

// The trace entries' string slots of a mount daemon.
constexpr int kTraceStringSlot = 128;
constexpr uint32_t kFuseCidCacheSeconds = 3600;

int Fail(int err) {
  errno = err;
  return -1;
}

}  // namespace

extern "C" {

TYRN_EXPORT int fuseInit(const char* logFile, init_params_t* config) {
  if (tyrn::fs::init(nullptr, logFile, kTraceStringSlot) != 0) return Fail(EIO);
  maxRASessions = config->ra_sessions;
  pthread_spin_init(&raSessionsLock, PTHREAD_PROCESS_PRIVATE);
  tyrn::fs::FCClusterConfParser* parser = tyrn::fs::ccp.load(std::memory_order_acquire);
  config->chunksize = parser != nullptr ? parser->clientInitParams.fuseChunkSize
                                        : tyrn::fs::FenClientInitParams::kDefaultFuseChunkSize;
  tyrn::fs::confFlushInline.store(config->flushInline);
  tyrn::fs::confFastLocalDirectIO.store(config->fastLocalDirectIO);
  if (tyrn::fs::GT != nullptr) {
    TRACE(FuseAPI, Err, "Shmid to be used by statpeek %d", tyrn::fs::GT->shmid);
  }
  libIndex = config->lib_index;
  return 0;
}

TYRN_EXPORT int fuseConnectCluster(const char* cluster, hdfsFS* fs) {
  *fs = nullptr;
  if (cluster == nullptr) return Fail(EINVAL);
  int err = 0;
  FenClient* client = tyrn::fs::connectCluster(cluster, &err);
  if (client == nullptr && err == ENOENT) {
    // The name may have been added to the clusters file since it was read.
    if (tyrn::fs::FCClusterConfParser* parser = tyrn::fs::ccp.load()) parser->RefreshClusters();
    client = tyrn::fs::connectCluster(cluster, &err);
  }
  if (client == nullptr) return Fail(err != 0 ? err : EINVAL);
  hdfsFS handle = tyrn::fs::GetFSFromClient(client, nullptr);
  if (handle == nullptr) {
    tyrn::fs::ReleaseClient(client);
    return Fail(EINVAL);
  }
  client->setFuseClient(true);
  tyrn::fs::SetExpireCidCacheInSecs(kFuseCidCacheSeconds);
  tyrn::fs::SetFSHandleType(handle, FUSE);
  *fs = handle;
  return 0;
}

TYRN_EXPORT int fuseGetClusters(char** list, int num, int* count) {
  *count = -1;
  tyrn::fs::FCClusterConfParser* parser = tyrn::fs::ccp.load(std::memory_order_acquire);
  if (parser == nullptr) return EIO;
  if (parser->GetClusters(list, num, count) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

TYRN_EXPORT int fuseMarkClient(hdfsFS fs, uint32_t /*maxRASessions*/) {
  return fs != nullptr && fs->clnt != nullptr ? 0 : -1;
}

TYRN_EXPORT int fusePopulateUid(hdfsFS fs, uid_t uid, gid_t gid) {
  if (fs == nullptr) {
    TRACE(FuseAPI, Err, "Null fs");
    return Fail(EINVAL);
  }
  FenClient::SetThreadLocalUserInfo(uid, nullptr, 0, gid);
  return 0;
}

TYRN_EXPORT int fuseIsPartOfGroup(hdfsFS fs, uid_t uid, gid_t gid) {
  if (fs == nullptr) return 0;
  if (fs->clnt == nullptr) return -1;
  return fs->clnt->IsPartOfGroup(uid, gid) ? 1 : 0;
}

TYRN_EXPORT int fuseSetPrimary(hdfsFS fs, hdfsFile file, uint8_t value) {
  if (fs == nullptr || file == nullptr || file->file == nullptr || file->file->inode_ == nullptr) {
    return Fail(EINVAL);
  }
  file->file->inode_->set_primary(value != 0);
  return 0;
}

TYRN_EXPORT int set_primary_ll(hdfsFS fs, hdfsFile file, uint8_t value) {
  return fuseSetPrimary(fs, file, value);
}

}  // extern "C"
