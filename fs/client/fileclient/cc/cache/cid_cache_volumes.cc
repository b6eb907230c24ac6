// The volume-name cache of a container-location cache: the root container
// of each volume (or of its mirror) that a path walk crossed.
#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/cache/mirror_copies.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/qarn.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CIDCACHE_CC);

namespace tyrn::fs {

namespace {

// A volume's key: its name, then for a mirror the cluster it mirrors.
std::string VolumeKey(const char* name, bool mirror, const std::string& src) {
  std::string k(name);
  k.push_back('\0');
  if (mirror) k += "m" + src;
  return k;
}

}  // namespace

int CidCache::GetCidForVolume(const char* volumeName, int linkType, uint32_t* rootCid,
                              const FidMsg* parentFid, bool wantTopology, bool /*wantQarnInfo*/) {
  if (volumeName == nullptr || rootCid == nullptr) return EINVAL;
  if (linkType != VolLinkAttrTypeDefault && linkType != VolLinkAttrTypeWritable &&
      linkType != VolLinkAttrTypeMirror) {
    TRACE(Cidcache, Err,
          "Volume Link to %s, failing with error %s(%lld), has unknown vollink type %lld",
          volumeName, STRERROR(ENOENT), static_cast<long long>(ENOENT),
          static_cast<long long>(linkType));
    return ENOENT;
  }
  bool mirror = linkType == VolLinkAttrTypeMirror;
  std::string src;
  std::string key;
  std::shared_ptr<Flight> mine;
  {
    MutexLock l(&cidMtx_);
    if (parentFid != nullptr) {
      CidEntry* parent = Lookup(parentFid->cid());
      if (parent != nullptr) {
        if (linkType == VolLinkAttrTypeDefault) mirror = parent->isMirror;
        auto cold = cold_.find(parentFid->cid());
        if (mirror && cold != cold_.end()) src = cold->second.srcClusterName;
      }
    }
    key = VolumeKey(volumeName, mirror, src);
    for (;;) {
      auto it = volumes_.find(key);
      int64_t now = Clock::Get()->NowMicros();
      if (it != volumes_.end()) {
        if (it->second.expireMicros == 0 || now < it->second.expireMicros) {
          *rootCid = it->second.rootCid;
          return 0;
        }
        volumes_.erase(it);
      }
      int err = 0;
      if (!AwaitFlight(volumeFlights_, key, &err)) break;
      if (err != 0) return err;
    }
    mine = StartFlight(volumeFlights_, key);
  }

  qarn::ContainerRootLookupRequest req;
  req.set_volumename(volumeName);
  if (mirror) {
    req.set_mirror(true);
    if (!src.empty()) req.set_srcclustername(src);
  }
  if (wantTopology) req.set_wanttopology(true);
  qarn::ContainerRootLookupResponse resp;
  int err = Send(qarn::ContainerRootLookupProc, req, &resp);
  if (err == 0) err = ServerStatus(resp.status());
  uint32_t cid = 0;
  if (err == 0) {
    cid = static_cast<uint32_t>(resp.rootcontainerid());
    if (mirror && resp.mirrors_size() > 0) {
      std::vector<MirrorCopy> copies;
      for (const qarn::MirrorRoot& m : resp.mirrors()) {
        copies.push_back({static_cast<uint32_t>(m.rootcontainerid()), m.mirrortimemillis()});
      }
      std::vector<MirrorCopy> fresh = FreshMirrorCopies(copies);
      cid = fresh.empty() ? 0 : fresh.front().rootCid;
    }
    if (cid == 0) {
      TRACE(Cidcache, Err, "ContainerRootLookup of %s: reply has no root container", volumeName);
      err = ENOENT;
    }
  }
  if (err != 0) {
    TRACE(Cidcache, Err, "ContainerRootLookup of volume %s failed %s(%d)", volumeName,
          STRERROR(err), err);
  }
  MutexLock l(&cidMtx_);
  if (err == 0) {
    volumes_[key] = {cid, ExpiryFromNow()};
    if (wantTopology && resp.has_clienttopology()) servers_.SetOwnTopology(resp.clienttopology());
    *rootCid = cid;
  }
  LandFlight(volumeFlights_, key, mine.get(), err);
  return err;
}

void CidCache::RemoveVolume(const char* volumeName) {
  if (volumeName == nullptr) return;
  std::string prefix = std::string(volumeName) + '\0';
  MutexLock l(&cidMtx_);
  for (auto it = volumes_.lower_bound(prefix);
       it != volumes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = volumes_.erase(it);
  }
}

}  // namespace tyrn::fs
