#include "fs/client/fileclient/cc/support/hard_link.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

void TraceFid(const char* format, const char* caller, const char* path, const FidMsg& f) {
  TRACE(LibHdfsApiSupport, Debug, format, caller, path, static_cast<ull>(f.cid()),
        static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()));
}

}  // namespace

int LinkPaths(FenClient* client, const char* srcp, const char* dstp, char** trail,
              const char* caller) {
  FidMsg srcFid;
  FenClntFileAttr srcAttrs;
  int err = Positive(client->LookupFid(srcp, nullptr, trail, &srcFid, false, nullptr, &srcAttrs));
  if (err == 0 && srcAttrs.valid == 0) err = Positive(client->GetAttr(&srcFid, &srcAttrs, nullptr));
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Debug, "%s: Path %s, LookupFid rpc error = %lld", caller, srcp,
          static_cast<ll>(err));
    return err;
  }
  if (srcAttrs.fileType == FTDirectory) {
    TraceFid("%s: Source path is a directory %s, fid = %llu.%llu.%llu", caller, srcp, srcFid);
    return EISDIR;
  }
  FidMsg dirFid;
  FenClntFileAttr dstAttrs;
  std::string linkName;
  err = LookupWithAttrs(client, dstp, true, nullptr, &dirFid, &dstAttrs);
  if (err == ENOENT) {
    FenClntFileAttr parentAttrs;
    err = Positive(client->GetParentFid(dstp, &dirFid, &parentAttrs));
    if (err != 0) {
      if (std::strcmp(caller, "link") == 0) {
        TRACE(LibHdfsApiSupport, Err, "link: Path %s, LookupFid rpc error = %lld", dstp,
              static_cast<ll>(err));
      } else {
        TRACE(LibHdfsApiSupport, Debug, "link: Path %s, LookupFid rpc error = %lld", dstp,
              static_cast<ll>(err));
      }
      return err;
    }
    if (parentAttrs.fileType != FTDirectory) {
      TraceFid("%s: Parent path not a directory %s, fid = %llu.%llu.%llu", "link", dstp, dirFid);
      return ENOTDIR;
    }
    linkName = LastName(dstp);
  } else if (err != 0) {
    TRACE(LibHdfsApiSupport, Debug, "link: Path %s, LookupFid rpc error = %lld", dstp,
          static_cast<ll>(err));
    return err;
  } else if (dstAttrs.fileType == FTDirectory) {
    linkName = std::strchr(srcp, '/') != nullptr ? LastName(srcp) : LastName(dstp);
  } else {
    TraceFid("%s: Destination path exists: %s, fid = %llu.%llu.%llu", caller, dstp, dirFid);
    return EEXIST;
  }
  TRACE(LibHdfsApiSupport, Debug, "%s: name: %s ", caller, linkName.c_str());
  err = Positive(client->Link(&srcFid, &dirFid, linkName.c_str(), nullptr));
  if (err != 0) {
    // Formats stay with the entries until they are printed: literals only.
    const char* format = std::strcmp(caller, "link") == 0
                             ? "link: failed with error code %d from %s <-> %s"
                             : "createHardlink: failed with error code %d from %s <-> %s";
    TRACE(LibHdfsApiSupport, Err, format, err, srcp, dstp);
  }
  return err;
}

}  // namespace tyrn::fs
