// Cutting paths into walk requests, restarting them, and the trail path of
// a link that leads out of the cluster.
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

using ll = long long;

namespace {

// Appended a byte at a time: g++ 12 at -O3 warns wrongly on assigning the
// short literal.
void AddDot(PathWalkPlusRequest* req) { req->add_pathcomponents()->push_back('.'); }

}  // namespace

void GetPathComponents(const char* path, PathWalkPlusRequest* req) {
  req->clear_pathcomponents();
  const char* p = path;
  while (*p != '\0') {
    if (*p == '/') {
      p++;
      continue;
    }
    const char* end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    req->add_pathcomponents(std::string(p, end));
    p = end;
  }
  if (req->pathcomponents_size() == 0) AddDot(req);
}

void InitWithUnresolvedPath(PathWalkPlusRequest* req, const PathWalkPlusResponse& resp) {
  auto sent = std::move(*req->mutable_pathcomponents());
  req->clear_pathcomponents();
  const int n = sent.size();
  const int r = resp.presult_size();
  if (r == n) {
    AddDot(req);
    return;
  }
  for (int i = r; i < n; i++) req->add_pathcomponents(std::move(*sent.Mutable(i)));
}

int AddTrailPath(uint32_t numSent, uint32_t numRcvd, char* path, char** trailPath,
                 const PathWalkPlusRequest& req) {
  TRACE(Client, Debug, "AddTrailPath: path = %s, rcvd = %lld, sent = %lld, req.size = %lld", path,
        static_cast<ll>(numRcvd), static_cast<ll>(numSent),
        static_cast<ll>(req.pathcomponents_size()));
  std::string text(path);
  for (uint32_t i = numRcvd; i < numSent && static_cast<int>(i) < req.pathcomponents_size(); i++) {
    text += '/';
    text += req.pathcomponents(static_cast<int>(i));
  }
  if (text.size() >= FenClient::kMaxPathLen) return ENAMETOOLONG;
  std::memcpy(path, text.c_str(), text.size() + 1);
  if (trailPath != nullptr) {
    *trailPath = strdup(path);
    TRACE(Client, Debug, "AddTrailPath: trailpath %s", path);
  }
  return 136;  // "Path has symlinks to another cluster"
}

const char* FileKindName(FileType t) {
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

FidMsg VolumeRootFid(uint32_t rootCid) {
  FidMsg f;
  f.set_cid(rootCid);
  f.set_cinum(kVolumeRootInode);
  f.set_uniq(kVolumeRootUniq);
  return f;
}

char* prepend(char* dest, const char* src, const char* sentinel) {
  const size_t n = std::strlen(src);
  if (n == 0) return dest;
  if (static_cast<size_t>(dest - sentinel) < n) return nullptr;
  std::copy(src, src + n, dest - n);
  return dest - n;
}

void AttachVolAttr(FenClntFileAttr* owner, const std::string& volName, VolLinkAttributeType type,
                   const FidMsg& linkFid) {
  FenClntVolAttr* v = owner->volAttr;
  if (v == nullptr || v->fattr != owner) {
    v = new FenClntVolAttr;
    v->fattr = owner;
    owner->volAttr = v;
  }
  delete[] v->volName;
  v->volName = new char[volName.size() + 1];
  std::memcpy(v->volName, volName.c_str(), volName.size() + 1);
  v->volLinkAttrType = type;
  v->cid = linkFid.cid();
  v->cinum = linkFid.cinum();
  v->uniq = linkFid.uniq();
}

}  // namespace tyrn::fs
