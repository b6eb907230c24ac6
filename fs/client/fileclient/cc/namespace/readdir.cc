// Directory listings in batches that grow fourfold, with the attributes of
// the entries and the roots of the volumes that links among them lead to.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint32_t kDirCount = 16384;
constexpr uint32_t kFirstBatchBytes = 65536;
constexpr uint32_t kLargestBatchBytes = 1 << 20;
constexpr size_t kMaxEntryName = 255;

}  // namespace

int FenClient::Readdir(const FidMsg* dirFid, const char* dirname,
                       std::vector<FenClntFileAttr*>* fattrs, bool showVols, bool showHidden,
                       bool dontCacheFids, bool needsChildAttrs) {
  return Readdir(dirFid, dirname, fattrs, showVols, showHidden, dontCacheFids, false, nullptr, 0,
                 needsChildAttrs);
}

int FenClient::Readdir(const FidMsg* dirFid, const char* dirname,
                       std::vector<FenClntFileAttr*>* fattrs, bool showVols, bool showHidden,
                       bool dontCacheFids, bool isFuseCall, uint64_t* inCookie, uint32_t bufsize,
                       bool needsChildAttrs) {
  if (dirFid == nullptr || fattrs == nullptr || (isFuseCall && inCookie == nullptr)) return EINVAL;
  const char* dir = dirname != nullptr ? dirname : "";
  ReaddirRequest req;
  req.set_needrespattrschild(needsChildAttrs);
  req.set_needrespattrsparent(true);
  req.set_dircount(kDirCount);
  if (showHidden) req.set_showhidden(true);
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;

  uint64_t cookie = isFuseCall ? *inCookie : 0;
  uint32_t byteCount = isFuseCall ? bufsize : kFirstBatchBytes;
  const std::string words = std::string(" Readdir name ") + dir;
  ReaddirResponse resp;
  for (;;) {
    resp.Clear();
    *req.mutable_parent() = *dirFid;
    req.set_cookie(cookie);
    req.set_bytecount(byteCount);
    RpcExchange x = FileExchange(ReaddirProc, "ReaddirProc", &req, &resp, dirFid, words.c_str());
    err = SendRpc(&x);
    if (err != 0) return err;
    TRACE(Client, Debug, "Readdirplus: resp Dir = %s, eod = %lld, numents = %lld", dir,
          static_cast<ll>(resp.eod()), static_cast<ll>(resp.ent_size()));

    const uint64_t sentCookie = cookie;
    for (const ReaddirEnt& ent : resp.ent()) {
      cookie = ent.cookie();
      if (!isFuseCall && (ent.name() == "." || ent.name() == "..")) continue;
      auto rec = std::make_unique<FenClntFileAttr>();
      TRACE(Client, Debug, "Readdirplus: Entry name \"%s\" node %llu.%llu.%llu cookie 0x%llx",
            ent.name().c_str(), static_cast<ull>(ent.node().cid()),
            static_cast<ull>(ent.node().cinum()), static_cast<ull>(ent.node().uniq()),
            static_cast<ull>(ent.cookie()));
      const bool isVolLink = ent.has_attr() && ent.attr().type() == FTVolLink;
      if (isVolLink) {
        const AttrMsg& a = ent.attr();
        TRACE(Client, Debug, "Readdirplus: Vollink for vol %s vtype %lld in Rdplus",
              a.volname().c_str(), static_cast<ll>(a.vollinkattr().type()));
        int e = GetVolumeRootFidAndAttr(a.volname().c_str(), a.vollinkattr().type(), &rec->fid,
                                        rec.get(), &req.parent());
        if (e != 0) {
          TRACE(Client, Err,
                "Failed to fetch attributes for volume %s, error %lldfor fid %llu.%llu.%llu",
                a.volname().c_str(), static_cast<ll>(e), static_cast<ull>(dirFid->cid()),
                static_cast<ull>(dirFid->cinum()), static_cast<ull>(dirFid->uniq()));
          continue;
        }
        if (showVols) {
          AttachVolAttr(rec.get(), a.volname(), a.vollinkattr().type(), ent.node());
          rec->fileType = FTVolLink;
        }
      } else if (ent.has_attr()) {
        GetAttrFromMsg(ent.attr(), rec.get());
        rec->fid = ent.node();
      }
      const size_t n = std::min(ent.name().size(), kMaxEntryName);
      std::memcpy(rec->name, ent.name().data(), n);
      rec->name[n] = '\0';
      rec->offset = ent.cookie();
      TRACE(Client, Debug, "Readdirplus: name = %s", rec->name);
      // A symbolic link's own fid is not what a lookup of its path follows
      // to; the cache keeps only what a walk would end at.
      const bool cacheable = ent.has_attr() && !isVolLink && ent.attr().type() != FTSymlink;
      if (cacheable && !dontCacheFids && dirname != nullptr && fidCache_ != nullptr) {
        std::string key = std::string(dirname) + "/" + ent.name();
        if (key.size() < kMaxPathLen) fidCache_->CreateFidCacheEntry(key.c_str(), rec->fid);
      }
      fattrs->push_back(rec.release());
    }
    if (isFuseCall || resp.eod()) break;
    // A batch that moves the listing on by nothing would be asked for again
    // and again.
    if (resp.ent_size() == 0 || cookie == sentCookie) {
      TRACE(Client, Err, "Readdirplus: Dir %s, reply at cookie 0x%llx makes no progress", dir,
            static_cast<ull>(sentCookie));
      return kBadReply;
    }
    byteCount = std::min(byteCount * 4, kLargestBatchBytes);
  }
  TRACE(Client, Debug, "Readdirplus: resp status %lld", static_cast<ll>(resp.status()));
  return resp.status();
}

}  // namespace tyrn::fs
