// Opening a file by fid for the inode operations of a FUSE daemon.
#include <cerrno>
#include <cstdio>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

const char* TypeName(FileType t) {
  switch (t) {
    case FTRegular:
      return "regular file";
    case FTDirectory:
      return "directory";
    case FTSymlink:
      return "symbolic link";
    case FTVolLink:
      return "volume link";
    case FTKvstore:
      return "kvstore file";
    default:
      return "unknown";
  }
}

}  // namespace

Inode* FenClient::Open(const FidMsg* fid, int* ret, bool failIfNotRegular) {
  if (fid == nullptr || ret == nullptr) {
    if (ret != nullptr) *ret = EINVAL;
    return nullptr;
  }
  const ull cid = fid->cid(), cinum = fid->cinum(), uniq = fid->uniq();
  TRACE(Client, Debug, ">Open: file %llu.%llu.%llu", cid, cinum, uniq);
  FenClntFileAttr rec;
  int err = FetchAttr(this, *fid, &rec, nullptr, true);
  if (err != 0) {
    TRACE(Client, Err, "GetAttr failed error %s(%lld) when trying to open file %llu.%llu.%llu",
          STRERROR(err), static_cast<ll>(err), cid, cinum, uniq);
    *ret = err;
    return nullptr;
  }
  itab_.Cache(*fid, &rec, nullptr, true);
  if (failIfNotRegular && rec.fileType != FTRegular && rec.fileType != FTSymlink) {
    *ret = EINVAL;
    TRACE(Client, Err, "Open failed for file %llu.%llu.%llu, attempt to open a %s", cid, cinum,
          uniq, TypeName(rec.fileType));
    return nullptr;
  }
  InodeRef ino = itab_.CreateOrUpdate(*fid, &rec, nullptr, true, false, true);
  if (!ino) {
    *ret = ENFILE;
    return nullptr;
  }
  // Only the cached entry name changes: the name that a deferred unlink
  // uses is kept whole by the table.
  char name[40];
  std::snprintf(name, sizeof name, "%u.%u.%u", fid->cid(), fid->cinum(), fid->uniq());
  ino->set_name(name);
  TRACE(Client, Debug, "<Open: File %llu.%llu.%llu, chunksize %llu, allocated inode %p", cid, cinum,
        uniq, static_cast<ull>(rec.chunkSize), static_cast<void*>(ino.get()));
  if (ino->client() == nullptr) ino->set_client(this);
  return ino.release();
}

}  // namespace tyrn::fs
