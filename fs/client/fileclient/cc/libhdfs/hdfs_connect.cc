// Connections of the C file-system API: the builder, connect and
// disconnect, and the per-call installation of a handle's user.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/libhdfs/live_handles.h"
#include "fs/client/fileclient/cc/support/connect.h"
#include "fs/client/fileclient/cc/support/options.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_CC);

namespace tyrn::fs {

namespace {

void FreeHandle(hdfs_internal* fs) {
  delete[] fs->gids;
  delete fs;
}

// The checks of hdfsDisconnect and GetFenClntFromFs: 0, or -1 with errno.
int CheckHandle(hdfs_internal* fs) {
  if (fs == nullptr) {
    TRACE(LibHdfsApi, Err, "NULL fs");
    errno = EINVAL;
    return -1;
  }
  // A handle disconnected already is no longer live: nothing of it is read.
  if (!IsLiveHandle(fs, HdfsHandleKind::kFileSystem) || !fs->isValid) {
    TRACE(LibHdfsApi, Err, "File system has been disconnected");
    errno = ESTALE;
    return -1;
  }
  if (fs->clnt == nullptr) {
    TRACE(LibHdfsApi, Err, "Client reference not present in file system handle");
    errno = EINVAL;
    return -1;
  }
  return 0;
}

}  // namespace

hdfs_internal* GetFSFromClient(FenClient* clnt, const char* user) {
  auto* fs = new (std::nothrow) hdfs_internal;
  if (fs == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  fs->clnt = clnt;
  const char* asUser = clnt->impersonationEnabled() ? user : nullptr;
  if (clnt->AddCredsForUsername(asUser, &fs->uid, &fs->gids, &fs->numGrps) != 0) {
    TRACE(LibHdfsApi, Err, "Unable to add creds of user %s to the client",
          user != nullptr ? user : "(null)");
    FreeHandle(fs);
    return nullptr;
  }
  AddLiveHandle(fs, HdfsHandleKind::kFileSystem);
  return fs;
}

hdfs_internal* GetFileSystem(const char* host, uint16_t port, const char* user, bool newInstance) {
  FenClient* client = connectCluster(host, port, newInstance);
  TRACE(LibHdfsApi, Debug, "Address of the connect client %p", static_cast<void*>(client));
  if (client == nullptr) {
    TRACE(LibHdfsApi, Err, "Could not conenct to the cluster with host %s, port %d",
          host != nullptr ? host : "(null)", port);
    return nullptr;
  }
  hdfs_internal* fs = GetFSFromClient(client, user);
  if (fs != nullptr) return fs;
  const int err = errno;
  // The connect took a reference: a client of its own goes with it, a
  // shared one gets it back.
  if (newInstance) {
    RemoveAndPurgeClient(client);
  } else {
    ReleaseClient(client);
  }
  errno = err;
  return nullptr;
}

FenClient* GetFenClntFromFS(hdfs_internal* fs) {
  // A handle disconnected already, a file handle or any other pointer is a
  // handle without a client.
  if (fs == nullptr || !IsLiveHandle(fs, HdfsHandleKind::kFileSystem) || fs->clnt == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return fs->clnt;
}

HandleCall::HandleCall(hdfs_internal* fs) : clnt_(GetFenClntFromFS(fs)) {
  if (clnt_ == nullptr || fs->numGrps == 0 || fs->handleType == FUSE) return;
  user_.emplace(fs->uid, std::span<const gid_t>(fs->gids, static_cast<size_t>(fs->numGrps)),
                kNoEgid);
}

int GetFenClntFromFs(hdfs_internal* fs, FenClient** clnt) {
  if (CheckHandle(fs) != 0) return -1;
  *clnt = fs->clnt;
  return 0;
}

void SetFSHandleType(hdfs_internal* fs, hdfsHandleType value) {
  if (fs != nullptr) fs->handleType = value;
}

}  // namespace tyrn::fs

using tyrn::fs::GetFileSystem;

extern "C" {

TYRN_EXPORT hdfsFS hdfsConnect(const char* host, tPort port) {
  return GetFileSystem(host, port, nullptr, false);
}

TYRN_EXPORT hdfsFS hdfsConnectAsUser(const char* host, tPort port, const char* user) {
  return GetFileSystem(host, port, user, false);
}

TYRN_EXPORT hdfsFS hdfsConnectNewInstance(const char* host, tPort port) {
  return GetFileSystem(host, port, nullptr, true);
}

TYRN_EXPORT hdfsFS hdfsConnectAsUserNewInstance(const char* host, tPort port, const char* user) {
  return GetFileSystem(host, port, user, true);
}

TYRN_EXPORT hdfsFS hdfsBuilderConnect(struct hdfsBuilder* bld) {
  if (bld == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return GetFileSystem(bld->nn, bld->port, bld->userName, bld->forceNewInstance == 1);
}

TYRN_EXPORT struct hdfsBuilder* hdfsNewBuilder(void) {
  auto* bld = static_cast<hdfsBuilder*>(calloc(1, sizeof(hdfsBuilder)));
  if (bld == nullptr) errno = ENOMEM;
  return bld;
}

TYRN_EXPORT void hdfsBuilderSetForceNewInstance(struct hdfsBuilder* bld) {
  bld->forceNewInstance = 1;
}

TYRN_EXPORT void hdfsBuilderSetNameNode(struct hdfsBuilder* bld, const char* host) {
  bld->nn = host;
}

TYRN_EXPORT void hdfsBuilderSetNameNodePort(struct hdfsBuilder* bld, tPort port) {
  bld->port = port;
}

TYRN_EXPORT void hdfsBuilderSetUserName(struct hdfsBuilder*, const char*) {}

TYRN_EXPORT void hdfsBuilderSetKerbTicketCachePath(struct hdfsBuilder*, const char*) {}

TYRN_EXPORT int hdfsBuilderConfSetStr(struct hdfsBuilder* bld, const char* key, const char* val) {
  auto* opt = static_cast<hdfsBuilderConfOpt*>(malloc(sizeof(hdfsBuilderConfOpt)));
  if (opt == nullptr) return -ENOMEM;
  opt->next = bld->opts;
  opt->key = key;
  opt->val = val;
  bld->opts = opt;
  return 0;
}

TYRN_EXPORT void hdfsFreeBuilder(struct hdfsBuilder* bld) {
  if (bld == nullptr) return;
  while (bld->opts != nullptr) {
    hdfsBuilderConfOpt* next = bld->opts->next;
    free(bld->opts);
    bld->opts = next;
  }
  free(bld);
}

TYRN_EXPORT int hdfsDisconnect(hdfsFS fs) {
  if (tyrn::fs::CheckHandle(fs) != 0) return -1;
  // Of two disconnects that race, one frees the handle.
  if (!tyrn::fs::EndLiveHandle(fs, tyrn::fs::HdfsHandleKind::kFileSystem)) {
    TRACE(LibHdfsApi, Err, "File system has been disconnected");
    errno = ESTALE;
    return -1;
  }
  fs->isValid = false;
  tyrn::fs::ReleaseClient(fs->clnt);
  tyrn::fs::FreeHandle(fs);
  return 0;
}

TYRN_EXPORT int hdfsSetThreads(int n) {
  if (n <= 0) {
    fputs("number of threads should be greater than 0 \n", stderr);
    errno = EINVAL;
    return -1;
  }
  return tyrn::fs::setWriterThreads(n);
}

TYRN_EXPORT int hdfsSetRpcTimeout(int seconds) {
  const int rc = tyrn::fs::SetRpcTimeout(seconds);
  // Too long a try is refused without errno of its own.
  if (rc != 0) errno = EINVAL;
  return rc;
}

}  // extern "C"
