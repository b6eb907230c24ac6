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

void TraceFid(const char* format, const char* path, const FidMsg& f) {
  TRACE(LibHdfsApiSupport, Debug, format, path, static_cast<ull>(f.cid()),
        static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()));
}

}  // namespace

int LinkPaths(FenClient* client, const char* srcp, const char* dstp, char** trail) {
  FidMsg srcFid;
  FenClntFileAttr srcAttrs;
  int err = Positive(client->LookupFid(srcp, nullptr, trail, &srcFid, false, nullptr, &srcAttrs));
  if (err == 0 && srcAttrs.valid == 0) err = Positive(client->GetAttr(&srcFid, &srcAttrs, nullptr));
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Debug, "link: Path %s, LookupFid rpc error = %lld", srcp,
          static_cast<ll>(err));
    return err;
  }
  if (srcAttrs.fileType == FTDirectory) {
    TraceFid("link: Source path is a directory %s, fid = %llu.%llu.%llu", srcp, srcFid);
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
      TRACE(LibHdfsApiSupport, Err, "link: Path %s, LookupFid rpc error = %lld", dstp,
            static_cast<ll>(err));
      return err;
    }
    if (parentAttrs.fileType != FTDirectory) {
      TraceFid("link: Parent path not a directory %s, fid = %llu.%llu.%llu", dstp, dirFid);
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
    TraceFid("link: Destination path exists: %s, fid = %llu.%llu.%llu", dstp, dirFid);
    return EEXIST;
  }
  TRACE(LibHdfsApiSupport, Debug, "link: name: %s ", linkName.c_str());
  err = Positive(client->Link(&srcFid, &dirFid, linkName.c_str(), nullptr));
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "link: failed with error code %d from %s <-> %s", err, srcp,
          dstp);
  }
  return err;
}

}  // namespace tyrn::fs
