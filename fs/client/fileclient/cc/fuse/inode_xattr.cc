// Extended attributes, the access check and disk status by fid.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/inode_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_FUSE_SUPPORT_CC);

using tyrn::fs::ClientOf;
using tyrn::fs::FidOf;
using tyrn::fs::FidWords;
using tyrn::fs::STRERROR;

namespace {

using ll = long long;

// The names of a listing, each with its NUL, as far as they fit `size`;
// *valLen counts them all.
int ListNames(FenClient* c, const FidMsg& fid, char** val, int* valLen, size_t size) {
  tyrn::fs::ListXAttrResponse resp;
  int err = c->ListXAttr(fid, &resp);
  if (err == ENOENT) return 0;
  if (err != 0) return err;
  char* out = nullptr;
  if (size > 0) {
    out = static_cast<char*>(std::malloc(size));
    if (out == nullptr) return ENOMEM;
  }
  size_t used = 0;
  for (const std::string& name : resp.names()) {
    *valLen += static_cast<int>(name.size() + 1);
    if (out != nullptr && used + name.size() < size) {
      std::memcpy(out + used, name.data(), name.size());
      out[used + name.size()] = '\0';
      used += name.size() + 1;
    }
  }
  if (out != nullptr) *val = out;
  return 0;
}

int GetOne(FenClient* c, const FidMsg& fid, const char* name, char** val, int* valLen,
           size_t size) {
  tyrn::fs::GetXAttrResponse resp;
  int err = c->GetXAttr(fid, name, static_cast<int>(std::strlen(name)), &resp);
  if (err != 0) return err;
  const std::string& value = resp.value();
  *valLen = static_cast<int>(value.size());
  if (size > 0 && value.size() <= size) {
    // One byte more, so that an empty value still gets a buffer.
    char* out = static_cast<char*>(std::malloc(value.size() + 1));
    if (out == nullptr) return ENOMEM;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    *val = out;
  }
  return 0;
}

}  // namespace

extern "C" {

TYRN_EXPORT int getxattr_ll(hdfsFS fs, FuseFid* fid, const char* name, char** val, int* valLen,
                            size_t size, bool listxattr) {
  if (fid == nullptr || (name == nullptr && !listxattr)) {
    TRACE(LibHdfsApiSupport, Err, "getxattr/listxattr failed for NULL fid/name");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr || val == nullptr || valLen == nullptr) return EINVAL;
  FidMsg f = FidOf(fid);
  FidWords w(f);
  if (listxattr) {
    TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support listxattr -- %llu.%llu.%llu", w.cid,
          w.cinum, w.uniq);
  } else {
    TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support getxattr key %s %llu.%llu.%llu -- ",
          name, w.cid, w.cinum, w.uniq);
  }
  *valLen = 0;
  int err = listxattr ? ListNames(c, f, val, valLen, size) : GetOne(c, f, name, val, valLen, size);
  if (err == ENOENT || err == ENODATA) {
    TRACE(LibHdfsApiSupport, Debug, "rpc error %s(%lld) for file %llu.%llu.%llu", STRERROR(err),
          static_cast<ll>(err), w.cid, w.cinum, w.uniq);
    return ENODATA;
  }
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "rpc error %s(%lld) for file %llu.%llu.%llu", STRERROR(err),
          static_cast<ll>(err), w.cid, w.cinum, w.uniq);
    return err;
  }
  if (listxattr) {
    TRACE(LibHdfsApiSupport, Debug, " -- Exit  FUSE support listxattr -- %llu.%llu.%llu", w.cid,
          w.cinum, w.uniq);
  } else {
    TRACE(LibHdfsApiSupport, Debug, " -- Exit  FUSE support getxattr key %s %llu.%llu.%llu -- ",
          name, w.cid, w.cinum, w.uniq);
  }
  return 0;
}

TYRN_EXPORT int setxattr_ll(hdfsFS fs, FuseFid* fid, const char* name, const char* value,
                            size_t size) {
  if (fid == nullptr || name == nullptr || value == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "setxattr failed for NULL fid/name/value");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr) return EINVAL;
  FidMsg f = FidOf(fid);
  FidWords w(f);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support setxattr key %s %llu.%llu.%llu -- ", name,
        w.cid, w.cinum, w.uniq);
  int err = c->SetXAttr(f, name, static_cast<int>(std::strlen(name)), value, static_cast<int>(size),
                        nullptr);
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "setxattr failed: rpc error %s(%lld) for file %llu.%llu.%llu",
          STRERROR(err), static_cast<ll>(err), w.cid, w.cinum, w.uniq);
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit  FUSE support setxattr key %s %llu.%llu.%llu--", name,
        w.cid, w.cinum, w.uniq);
  return err;
}

TYRN_EXPORT int removexattr_ll(hdfsFS fs, FuseFid* fid, const char* name) {
  if (fid == nullptr || name == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "removexattr failed for NULL fid/name");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr) return EINVAL;
  FidMsg f = FidOf(fid);
  FidWords w(f);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support removexattr key %s %llu.%llu.%llu--",
        name, w.cid, w.cinum, w.uniq);
  int err = c->RemoveXAttr(f, name, static_cast<int>(std::strlen(name)));
  if (err == ENOENT) err = ENODATA;
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "removexattr failed: rpc error %s(%lld) for file %llu.%llu.%llu",
          STRERROR(err), static_cast<ll>(err), w.cid, w.cinum, w.uniq);
  }
  return err;
}

TYRN_EXPORT int access_ll(hdfsFS fs, FuseFid* fid, int mask, bool isDirectory) {
  if (fs == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "fs object is NULL");
    return EINVAL;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr || fid == nullptr) return EINVAL;
  return c->hasAccess(FidOf(fid), getTyrnAccessBitsFromMask(mask, isDirectory));
}

TYRN_EXPORT int statfs_ll(hdfsFS fs, FuseFid* f, uint64_t* cap, uint64_t* used) {
  if (fs == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "fs is NULL");
    errno = EINVAL;
    return -1;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr || f == nullptr || cap == nullptr || used == nullptr) {
    errno = EINVAL;
    return -1;
  }
  FidMsg fid = FidOf(f);
  return c->cidCache().GetDiskStatusForFid(&fid, cap, used);
}

TYRN_EXPORT int get_diskstatus(hdfsFS fs, uint64_t* cap, uint64_t* used) {
  if (fs == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "fs is NULL");
    errno = EINVAL;
    return -1;
  }
  FenClient* c = ClientOf(fs);
  if (c == nullptr || cap == nullptr || used == nullptr) {
    errno = EINVAL;
    return -1;
  }
  c->cidCache().getDiskStatus(cap, used);
  return 0;
}

// Block locations are not offered through a mount.
TYRN_EXPORT void* getBlockInfo_ll(hdfsFS /*fs*/, FuseFid* /*f*/, long /*start*/, long /*len*/,
                                  bool /*usePrimaryFid*/) {
  return nullptr;
}

}  // extern "C"
