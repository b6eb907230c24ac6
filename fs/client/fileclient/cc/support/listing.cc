#include "fs/client/fileclient/cc/support/listing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

constexpr uint64_t kMillisPerSecond = 1000;

void FreeStrings(hdfsFileInfo* info) {
  std::free(info->mName);
  std::free(info->mOwner);
  std::free(info->mGroup);
}

// `name` and the entry's name joined by one '/'.
std::string EntryPath(const char* dir, const char* entry) {
  std::string p = dir;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + entry;
}

}  // namespace

void FreeFileInfo(hdfsFileInfo* info, int n) {
  if (info == nullptr) return;
  for (int i = 0; i < n; i++) FreeStrings(&info[i]);
  delete[] info;
}

hdfsFileInfo* createHdfsFileInfo(FenClient* clnt, const char* name, const FenClntFileAttr* fattr,
                                 const char* /*sympath*/, bool needSlashTyrn) {
  auto* info = new (std::nothrow) hdfsFileInfo[1]();
  if (info == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  info->mOwner = GetUserName(fattr->uid);
  info->mGroup = GetGroupName(fattr->gid);
  if (needSlashTyrn) {
    std::string n = std::string(kClusterPathHead) + clnt->clusterName() + "/" + name;
    info->mName = strdup(n.c_str());
  } else {
    info->mName = strdup(name);
  }
  if (info->mOwner == nullptr || info->mGroup == nullptr || info->mName == nullptr) {
    FreeFileInfo(info, 1);
    errno = ENOMEM;
    return nullptr;
  }
  info->mKind = fattr->fileType == FTDirectory ? kObjectKindDirectory : kObjectKindFile;
  info->mSize = static_cast<tOffset>(fattr->fileSize);
  info->mLastMod = static_cast<tTime>(fattr->mtime / kMillisPerSecond);
  info->mLastAccess = static_cast<tTime>(fattr->atime / kMillisPerSecond);
  info->mReplication = static_cast<short>(fattr->replication);
  info->mBlockSize = static_cast<tOffset>(fattr->chunkSize);
  info->mPermissions = static_cast<short>(fattr->mode);
  return info;
}

hdfsFileInfo* readdirplus(FenClient* fenClnt, const char* name, bool showVols, bool needSlashTyrn,
                          bool showHidden, int* numEntries, int* perr, bool honorInCookie,
                          uint64_t* inCookie, void* /*fillStat*/, void* /*buf*/, uint32_t bufsize) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs readdirplus -- %s", name);
  *numEntries = 0;
  ClusterPath cp(fenClnt, name);
  bool retried = false;
  std::vector<FenClntFileAttr*> entries;
  int err = 0;
  for (;;) {
    FenClient* c = cp.client();
    char* trail = nullptr;
    FidMsg dirFid;
    FenClntFileAttr dirAttr;
    err = Positive(c->LookupFid(cp.path(), nullptr, &trail, &dirFid, true, nullptr, &dirAttr));
    if (err != 0) {
      if (cp.Follow(trail, &err)) continue;
      TRACE(LibHdfsApiSupport, Debug, "readdirplus: LookupFid rpc failed for dir %s, error = %lld",
            name, static_cast<ll>(err));
      *perr = err;
      return nullptr;
    }
    std::free(trail);
    err = Positive(c->Readdir(&dirFid, cp.path(), &entries, showVols, showHidden, false,
                              honorInCookie, inCookie, bufsize, true));
    if (err == 0) break;
    for (FenClntFileAttr* e : entries) delete e;
    entries.clear();
    if (Stale(err) && !retried) {
      retried = true;
      c->DeletePathFromCache(cp.path());
      continue;
    }
    TRACE(LibHdfsApiSupport, Err, "readdirplus failed for dir %s, error = %s(%lld)", name,
          STRERROR(err), static_cast<ll>(err));
    *perr = err;
    return nullptr;
  }
  auto* out = new (std::nothrow) hdfsFileInfo[entries.size()]();
  if (out == nullptr) {
    TRACE(LibHdfsApiSupport, Err,
          "readdirplus failed, could not create new object array for dir %s", name);
    err = ENOMEM;
  }
  int n = 0;
  for (FenClntFileAttr* e : entries) {
    if (out != nullptr) {
      const std::string full = EntryPath(name, e->name);
      TRACE(LibHdfsApiSupport, Debug, "readdirplus: name = %s, type = %lld", full.c_str(),
            static_cast<ll>(e->fileType));
      hdfsFileInfo* one = createHdfsFileInfo(fenClnt, full.c_str(), e, nullptr, needSlashTyrn);
      if (one == nullptr) {
        TRACE(LibHdfsApiSupport, Err,
              "readdirplus failed, could not create hdfsFileInfo object for %s", full.c_str());
      } else {
        out[n++] = *one;
        delete[] one;
      }
    }
    delete e;
  }
  *numEntries = n;
  *perr = err;
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs readdirplus -- %s", name);
  return out;
}

hdfsFileInfo* readdirplus(FenClient* fenClnt, const char* name, bool showVols, bool needSlashTyrn,
                          bool showHidden, int* numEntries, int* perr) {
  return readdirplus(fenClnt, name, showVols, needSlashTyrn, showHidden, numEntries, perr, false,
                     nullptr, nullptr, nullptr, 0);
}

void freeHosts(char*** blockHosts) {
  if (blockHosts == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "NULL blockHosts");
    errno = EINVAL;
    return;
  }
  for (char*** piece = blockHosts; *piece != nullptr; piece++) {
    for (char** host = *piece; *host != nullptr; host++) std::free(*host);
    delete[] * piece;
  }
  delete[] blockHosts;
}

int hasAccess(FenClient* fenClnt, const FidMsg& fid, int accessBits) {
  return fenClnt->hasAccess(fid, accessBits);
}

}  // namespace tyrn::fs
