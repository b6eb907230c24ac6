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

}  // namespace

Inode* FenClient::Open(const FidMsg* fid, int* ret, bool failIfNotRegular) {
  if (fid == nullptr || ret == nullptr) {
    if (ret != nullptr) *ret = EINVAL;
    return nullptr;
  }
  const ull cid = fid->cid(), cinum = fid->cinum(), uniq = fid->uniq();
  TRACE(Client, Debug, ">Open: file %llu.%llu.%llu", cid, cinum, uniq);
  FenClntFileAttr rec;
  FidMsg asked = *fid;
  // Buffers of an earlier open may still be on their way to the servers.
  AttrFence fence = itab_.FenceAttrs(fid);
  int err = DoGetAttr(&asked, &rec, nullptr);
  if (err != 0) {
    TRACE(Client, Err, "GetAttr failed error %s(%lld) when trying to open file %llu.%llu.%llu",
          STRERROR(err), static_cast<ll>(err), cid, cinum, uniq);
    *ret = err;
    return nullptr;
  }
  itab_.Cache(*fid, &rec, nullptr, true, &fence);
  if (failIfNotRegular && rec.fileType != FTRegular && rec.fileType != FTSymlink) {
    *ret = EINVAL;
    TRACE(Client, Err, "Open failed for file %llu.%llu.%llu, attempt to open a %s", cid, cinum,
          uniq, FileKindName(rec.fileType));
    return nullptr;
  }
  InodeRef ino = itab_.CreateOrUpdate(*fid, &rec, nullptr, true, false, true, &fence);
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

Inode* FenClient::OpenFid(const FidMsg* parent, const char* name, uint64_t* ipPorts, int numIps,
                          int* error) {
  if (parent == nullptr || name == nullptr || error == nullptr) {
    if (error != nullptr) *error = EINVAL;
    return nullptr;
  }
  TRACE(Client, Debug, ">OpenFid: file %s, pfid %llu.%llu.%llu, numIps %lld", name,
        static_cast<ull>(parent->cid()), static_cast<ull>(parent->cinum()),
        static_cast<ull>(parent->uniq()), static_cast<ll>(numIps));
  AddIpsToCache(static_cast<int>(parent->cid()), ipPorts, numIps);
  FidMsg fid;
  FenClntFileAttr attrs;
  int err = LookupFid(name, nullptr, nullptr, &fid, false, parent, &attrs);
  if (err != 0) {
    if (err == 136) {
      TRACE(Client, Debug, "OpenFid failed for file %s, LookupFid error %s(%lld)", name,
            STRERROR(err), static_cast<ll>(err));
    } else {
      TRACE(Client, Err, "OpenFid failed for file %s, LookupFid error %s(%lld)", name,
            STRERROR(err), static_cast<ll>(err));
    }
    *error = err;
    return nullptr;
  }
  if (!attrs.valid && (err = GetAttr(&fid, &attrs, nullptr)) != 0) {
    TRACE(Client, Err, "OpenFid failed for file %s, Gettatr failed error %s(%lld)", name,
          STRERROR(err), static_cast<ll>(err));
    *error = err;
    return nullptr;
  }
  if (attrs.fileType != FTRegular) {
    TRACE(Client, Err, "OpenFid failed for file %s, attempt to open a %s", name,
          FileKindName(attrs.fileType));
    *error = EINVAL;
    return nullptr;
  }
  InodeRef ino = itab_.CreateOrUpdate(fid, &attrs, nullptr, true, false, true);
  TRACE(Client, Debug, "<OpenFid: file %s, pfid %llu.%llu.%llu, allocated inode %p", name,
        static_cast<ull>(parent->cid()), static_cast<ull>(parent->cinum()),
        static_cast<ull>(parent->uniq()), static_cast<void*>(ino.get()));
  if (!ino) {
    *error = ENFILE;
    return nullptr;
  }
  return ino.release();
}

Inode* FenClient::OpenFidWithParams(const FidMsg* fid, uint64_t* ipPorts, int numIps,
                                    uint64_t chunkSize, uint64_t fileSize, int* ret) {
  if (fid == nullptr) {
    if (ret != nullptr) *ret = EINVAL;
    return nullptr;
  }
  TRACE(Client, Debug, ">OpenFid: Fid %llu.%llu.%llu, chunksize %llu, filesize %llu",
        static_cast<ull>(fid->cid()), static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()),
        static_cast<ull>(chunkSize), static_cast<ull>(fileSize));
  AddIpsToCache(static_cast<int>(fid->cid()), ipPorts, numIps);
  FenClntFileAttr rec;
  rec.chunkSize = chunkSize;
  rec.fileSize = fileSize;
  rec.fid = *fid;
  rec.fileType = FTRegular;
  InodeRef ino = itab_.CreateOrUpdate(*fid, &rec, nullptr, true, false, false);
  TRACE(Client, Debug,
        "<OpenFid: Fid %llu.%llu.%llu, chunksize %llu,filesize %llu, allocated inode %p",
        static_cast<ull>(fid->cid()), static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()),
        static_cast<ull>(chunkSize), static_cast<ull>(fileSize), static_cast<void*>(ino.get()));
  if (!ino) {
    if (ret != nullptr) *ret = ENFILE;
    return nullptr;
  }
  return ino.release();
}

}  // namespace tyrn::fs
