// Making directories and files, and opening files.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

// Empties an existing regular file for an overwriting create.
int Truncate(FenClient* c, const FidMsg& fid) {
  FenClntFileAttr rec;
  rec.mask = TruncateBit;
  return Positive(c->SetAttr(fid, &rec, true, nullptr, true));
}

// What Create gave for an existing name: the inode, truncated, when
// overwriting a regular file; else nothing, with the error.
InodeRef Existing(FenClient* c, InodeRef ino, const FenClntFileAttr& found, bool overwrite,
                  const char* name, int* err) {
  if (overwrite && ino && found.fileType == FTRegular) {
    *err = Truncate(c, ino->primaryFid());
    if (*err == 0) return ino;
    TRACE(LibHdfsApiSupport, Err, "Unable to truncate file %s, error %s(%lld)", name,
          STRERROR(*err), static_cast<ll>(*err));
    return {};
  }
  TRACE(LibHdfsApiSupport, Debug, "Create failed for file %s, it already exists %s", name,
        found.fileType == FTDirectory ? "as a directory" : "");
  return {};
}

}  // namespace

int mkdirs(FenClient* fenClnt, const char* name, int mask, int mode, bool compress,
           uint64_t chunkSize, uint64_t* nameSizeInBytes) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs mkdirs -- %s", name);
  ClusterPath cp(fenClnt, name);
  bool retried = false;
  int err = 0;
  for (;;) {
    FenClient* c = cp.client();
    const std::string parent = ParentOf(cp.path());
    const char* child = LastName(cp.path());
    char* trail = nullptr;
    FidMsg fid;
    err = Positive(c->TraverseAndCreateDirs(parent.c_str(), *child != '\0' ? child : nullptr,
                                            &trail, mask, mode, &fid, compress, chunkSize, true,
                                            nameSizeInBytes));
    if (Stale(err) && !retried) {
      std::free(trail);
      retried = true;
      c->DeletePathFromCache(parent.c_str());
      continue;
    }
    if (err == 0) {
      std::free(trail);
      TRACE(LibHdfsApiSupport, Debug,
            "mkdirs created %s, compress = %s, mode = %o, Fid=%llu.%llu.%llu", name,
            compress ? "true" : "false", mode, static_cast<ull>(fid.cid()),
            static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
      break;
    }
    if (cp.FollowParent(trail, &err)) continue;
    TRACE(LibHdfsApiSupport, Err, "mkdirs failed for %s, error %s(%lld)", name, STRERROR(err),
          static_cast<ll>(err));
    break;
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs mkdirs -- %s", name);
  return err;
}

InodeRef create(FenClient* fenClnt, const char* name, int mask, int mode, bool overwrite,
                int replication, uint64_t blockSize, int* perr, uint64_t* nameSizeInBytes,
                const FenClntFileAttr* devAttr, FenClient** client) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs Create -- %s", name);
  FenClntFileAttr rec;
  if (devAttr != nullptr) rec = *devAttr;
  rec.chunkSize = blockSize;
  rec.replication = replication;
  rec.mode = mode;
  rec.mask = mask;
  rec.keytype = 0;
  TRACE(LibHdfsApiSupport, Debug, "start = %s, end = %s", name, LastName(name));
  ClusterPath cp(fenClnt, name);
  bool retried = false;
  InodeRef result;
  int err = 0;
  for (;;) {
    FenClient* c = cp.client();
    const std::string parent = ParentOf(cp.path());
    const char* file = LastName(cp.path());
    TRACE(LibHdfsApiSupport, Debug, "parent = %s, end = %s", parent.c_str(), file);
    char* trail = nullptr;
    FidMsg parentFid;
    err = Positive(c->TraverseAndCreateDirs(parent.c_str(), nullptr, &trail, mask, mode, &parentFid,
                                            true, blockSize, true, nullptr));
    if (err != 0) {
      if (Stale(err) && !retried) {
        std::free(trail);
        retried = true;
        c->DeletePathFromCache(parent.c_str());
        continue;
      }
      if (cp.FollowParent(trail, &err)) continue;
      TRACE(LibHdfsApiSupport, Err, "Create failed for file %s, parent mkdir error: %s(%lld)", name,
            STRERROR(err), static_cast<ll>(err));
      break;
    }
    std::free(trail);
    if (*file == '\0') {
      err = EISDIR;
      break;
    }
    FenClntFileAttr found;
    Inode* made = devAttr != nullptr
                      ? c->CreateDevice(&parentFid, file, &rec, cp.path(), &err, &found)
                      : c->Create(&parentFid, file, &rec, cp.path(), &err, &found, nameSizeInBytes);
    InodeRef ino = InodeRef::Adopt(&c->itab(), made);
    err = Positive(err);
    if (err == 0) {
      TRACE(LibHdfsApiSupport, Debug, "<TyrnClient::create %s, inode %p", name,
            static_cast<void*>(ino.get()));
      result = std::move(ino);
    } else if (err == EEXIST) {
      result = Existing(c, std::move(ino), found, overwrite, name, &err);
    } else if (Stale(err) && !retried) {
      retried = true;
      c->DeletePathFromCache(parent.c_str());
      continue;
    } else {
      TRACE(LibHdfsApiSupport, Err, "Create failed for file %s, error: %s(%lld)", name,
            STRERROR(err), static_cast<ll>(err));
    }
    break;
  }
  if (result && client != nullptr) *client = cp.TakeClient();
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs Create -- %s", name);
  *perr = err;
  return result;
}

InodeRef open(FenClient* fenClnt, const char* name, int* perr, FenClient** client) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs Open -- %s", name);
  ClusterPath cp(fenClnt, name);
  InodeRef ino;
  int err = 0;
  for (;;) {
    FenClient* c = cp.client();
    char* trail = nullptr;
    Inode* opened = c->Open(cp.path(), &err, true, &trail);
    err = Positive(err);
    if (opened == nullptr) {
      if (err == 0) err = EIO;
      if (cp.Follow(trail, &err)) continue;
      break;
    }
    std::free(trail);
    ino = InodeRef::Adopt(&c->itab(), opened);
    err = 0;
    if (client != nullptr) *client = cp.TakeClient();
    break;
  }
  *perr = err;
  TRACE(LibHdfsApiSupport, Debug, "-- Exit libhdfs Open -- %s, inode %p, err %lld", name,
        static_cast<void*>(ino.get()), static_cast<ll>(err));
  return ino;
}

}  // namespace tyrn::fs
