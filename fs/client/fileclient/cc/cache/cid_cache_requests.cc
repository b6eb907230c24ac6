// The container-location cache's own requests to the container-location
// server, beyond container lookups: the gateway path, volume pages,
// snapshots, users, mount points and cluster information. Each goes through
// the cache's QarnClient and so follows its retry and back-off rule.
#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/qarn.pb.h"
#include "fs/proto/security.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CIDCACHE_CC);

namespace tyrn::fs {

namespace {

constexpr int kResolveUserDisabled = 95;  // EOPNOTSUPP
constexpr int kNotMounted = -2;
constexpr int kMegabyteShift = 20;

}  // namespace

int CidCache::Ask(uint16_t procedure, const google::protobuf::MessageLite& req,
                  google::protobuf::MessageLite* resp, const char* what, uint64_t id) {
  int err = Send(procedure, req, resp);
  if (err == 0) err = ServerStatus(ReplyStatus(*resp));
  if (err != 0) {
    TRACE(Cidcache, Err, "%s failed %s(%d), id %llu", what, STRERROR(err), err,
          static_cast<unsigned long long>(id));
  }
  return err;
}

int CidCache::ZORTGwSendReqToQARN(uint16_t procedure, const google::protobuf::MessageLite* request,
                                  google::protobuf::MessageLite* response, bool /*needsMaster*/) {
  if (request == nullptr || response == nullptr) return EINVAL;
  return Send(procedure, *request, response);
}

int CidCache::getContainerInfo(const uint32_t* cids, uint32_t count,
                               qarn::ContainerLookupResponse* resp) {
  if (cids == nullptr || resp == nullptr) return EINVAL;
  qarn::ContainerLookupRequest req;
  for (uint32_t i = 0; i < count; i++) req.add_containerid(static_cast<int32_t>(cids[i]));
  if (int err = FillCreds(req.mutable_creds())) return err;
  int err = Send(qarn::ContainerLookupProc, req, resp);
  return err != 0 ? err : ServerStatus(resp->status());
}

int CidCache::ListVolumeContainers(uint32_t nameCid, uint32_t startCid,
                                   qarn::VolumeContainersMapResponse* resp) {
  qarn::VolumeContainersMapRequest req;
  req.set_namecontainerid(static_cast<int32_t>(nameCid));
  req.set_startcontainerid(static_cast<int32_t>(startCid));
  if (int err = FillCreds(req.mutable_creds())) return err;
  return Ask(qarn::VolumeContainersMapProc, req, resp, "VolumeContainersMap", nameCid);
}

int CidCache::DeleteSnapshot(uint32_t snapshotId, const CredentialsMsg& creds) {
  qarn::SnapshotRemoveRequest req;
  req.set_snapshotid(static_cast<int32_t>(snapshotId));
  *req.mutable_creds() = creds;
  qarn::SnapshotRemoveResponse resp;
  return Ask(qarn::SnapshotRemoveProc, req, &resp, "SnapshotRemove", snapshotId);
}

int CidCache::GetUserInfoFromQARN(const char* userName, uint32_t* uid, uint32_t** gids,
                                  int* numGrps) {
  if (userName == nullptr || uid == nullptr || gids == nullptr || numGrps == nullptr) {
    return EINVAL;
  }
  qarn::ResolveUserRequest req;
  req.set_username(userName);
  if (int err = FillCreds(req.mutable_creds())) return err;
  qarn::ResolveUserResponse resp;
  int err = Ask(qarn::ResolveUserProc, req, &resp, "ResolveUser", 0);
  if (err == kResolveUserDisabled) {
    TRACE(Cidcache, Err, "Client asked to resolve users at QARN, but config is disabled");
  }
  if (err != 0) return err;
  const CredentialsMsg& c = resp.creds();
  if (!c.has_uid() || c.gids_size() == 0) {
    TRACE(Cidcache, Err, "ResolveUser of %s: reply has no uid or no groups", userName);
    return ENOENT;
  }
  auto* list = new uint32_t[static_cast<size_t>(c.gids_size())];
  for (int i = 0; i < c.gids_size(); i++) list[i] = c.gids(i);
  *uid = c.uid();
  *gids = list;
  *numGrps = c.gids_size();
  return 0;
}

int CidCache::GetVolumeMountPoint(uint64_t volumeId, FidMsg* fid, bool* isClusterRoot) {
  if (fid == nullptr || isClusterRoot == nullptr) return EINVAL;
  qarn::VolumePropertiesLookupRequest req;
  req.set_volumeid(static_cast<int32_t>(volumeId));
  qarn::VolumePropertiesLookupResponse resp;
  if (int err =
          Ask(qarn::VolumePropertiesLookupProc, req, &resp, "VolumePropertiesLookup", volumeId)) {
    return err;
  }
  const qarn::VolumeProperties& p = resp.properties();
  if (!p.mounted()) {
    TRACE(Cidcache, Err, "VolumePropertiesLookupRequest: volume %llu is not mounted",
          static_cast<unsigned long long>(volumeId));
    return kNotMounted;
  }
  *fid = p.mountdirfid();
  *isClusterRoot = p.volumename() == TyrnClusterDefaults::default_instance().clusterrootname();
  return 0;
}

char* CidCache::getZkConnectString() {
  qarn::ClusterInfoRequest req;
  if (FillCreds(req.mutable_creds()) != 0) return nullptr;
  qarn::ClusterInfoResponse resp;
  for (bool diskUsageOnly : {true, false}) {
    req.set_diskusageonly(diskUsageOnly);
    if (Ask(qarn::ClusterInfoProc, req, &resp, "ClusterInfo", 0) != 0) return nullptr;
    if (resp.has_zkconnectstring()) return strdup(resp.zkconnectstring().c_str());
  }
  return nullptr;
}

int CidCache::getDiskStatus(uint64_t* capacity, uint64_t* used) {
  if (capacity == nullptr || used == nullptr) return EINVAL;
  qarn::ClusterInfoRequest req;
  req.set_diskusageonly(true);
  if (int err = FillCreds(req.mutable_creds())) return err;
  qarn::ClusterInfoResponse resp;
  if (int err = Ask(qarn::ClusterInfoProc, req, &resp, "ClusterInfo", 0)) return err;
  if (resp.has_clustercapacitysizemb()) *capacity = resp.clustercapacitysizemb() << kMegabyteShift;
  if (resp.has_clusteroccupiedsizemb()) *used = resp.clusteroccupiedsizemb() << kMegabyteShift;
  if (*used > *capacity) *used = *capacity;
  return 0;
}

int CidCache::GetDiskStatusForFid(const FidMsg* fid, uint64_t* capacity, uint64_t* used) {
  if (fid == nullptr || capacity == nullptr || used == nullptr) return EINVAL;
  qarn::VolumeLookupRequest req;
  req.set_containerid(static_cast<int32_t>(fid->cid()));
  qarn::VolumeLookupResponse resp;
  if (int err = Ask(qarn::VolumeLookupProc, req, &resp, "VolumeLookup", fid->cid())) return err;
  *capacity = resp.capacitysizemb() << kMegabyteShift;
  *used = resp.usedsizemb() << kMegabyteShift;
  return 0;
}

}  // namespace tyrn::fs
