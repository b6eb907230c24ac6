// How the master location server answers each procedure of its program.
// A request that lacks what the procedure needs is answered EINVAL, one
// naming what the cluster does not hold ENOENT, one whose credentials the
// caller may not use EPERM.
#include <algorithm>
#include <cerrno>

#include "standin/cluster/location_state.h"
#include "standin/cluster/request.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint64_t kServerTicketLifetimeSec = 30 * 86'400;

// The server key and server ticket go only to peers whose ticket lets them
// act as the servers do.
bool MayActAsServer(const Request& req) {
  return req.secure && req.ticketCreds && req.mayImpersonate;
}

}  // namespace

void LocationState::Answer(const Request& req, const qarn::ContainerLookupRequest& in,
                           qarn::ContainerLookupResponse* out) {
  if (int32_t s = in.has_creds() ? CheckCallerCreds(req, in.creds()) : 0) return out->set_status(s);
  if (in.containerid_size() == 0) return out->set_status(EINVAL);
  MutexLock l(&mu_);
  // Unknown containers are left out; none known at all is ENOENT.
  for (int32_t cid : in.containerid()) {
    auto it = containers_.find(static_cast<uint32_t>(cid));
    if (it != containers_.end()) FillContainer(it->second, out->add_containers());
  }
  out->set_status(out->containers_size() == 0 ? ENOENT : 0);
}

void LocationState::Answer(const Request&, const qarn::ContainerRootLookupRequest& in,
                           qarn::ContainerRootLookupResponse* out) {
  if (in.volumename().empty()) return out->set_status(EINVAL);
  MutexLock l(&mu_);
  const std::string& src = in.srcclustername().empty() ? clusterName_ : in.srcclustername();
  for (auto& [id, v] : volumes_) {
    bool match = in.mirror() ? v.setup.mirrorOf == in.volumename() &&
                                   (v.setup.mirrorCluster.empty() ? clusterName_
                                                                  : v.setup.mirrorCluster) == src
                             : v.setup.name == in.volumename();
    if (match) {
      out->set_rootcontainerid(static_cast<int32_t>(v.cids.front()));
      if (in.wanttopology() && !clientTopology_.empty()) out->set_clienttopology(clientTopology_);
      return out->set_status(0);
    }
  }
  out->set_status(ENOENT);
}

void LocationState::Answer(const Request&, const qarn::ContainerOnFileServerFailRequest& in,
                           qarn::ContainerOnFileServerFailResponse* out) {
  if (!in.has_containerid() || !in.failedserver().has_host() || !in.failedserver().has_port()) {
    return out->set_status(EINVAL);
  }
  MutexLock l(&mu_);
  auto it = containers_.find(static_cast<uint32_t>(in.containerid()));
  if (it == containers_.end()) return out->set_status(ENOENT);
  ContainerState& c = it->second;
  // An address that no node has listened on since its latest start is a
  // dead server.
  int failed = NodeAt(in.failedserver());
  if (failed >= 0 && Alive(failed)) return out->set_status(EAGAIN);
  if (c.master == kNoMaster || c.master == failed || !Alive(c.master)) {
    c.master = kNoMaster;
    for (int n : c.replicas) {
      if (n != failed && Listed(n) && Alive(n)) {
        c.master = n;
        break;
      }
    }
  }
  if (c.master == kNoMaster) return out->set_status(ESRCH);
  FillContainer(c, out->mutable_container());
  out->set_status(0);
}

void LocationState::Answer(const Request&, const qarn::VolumeLookupRequest& in,
                           qarn::VolumeLookupResponse* out) {
  if (!in.has_containerid()) return out->set_status(EINVAL);
  MutexLock l(&mu_);
  const VolumeEntry* v = VolumeOfContainer(static_cast<uint32_t>(in.containerid()));
  if (!v) return out->set_status(ENOENT);
  out->set_capacitysizemb(v->setup.capacityMB);
  out->set_usedsizemb(v->setup.usedMB);
  out->set_status(0);
}

void LocationState::Answer(const Request&, const qarn::VolumePropertiesLookupRequest& in,
                           qarn::VolumePropertiesLookupResponse* out) {
  if (!in.has_volumeid()) return out->set_status(EINVAL);
  MutexLock l(&mu_);
  auto it = volumes_.find(static_cast<uint32_t>(in.volumeid()));
  if (it == volumes_.end()) return out->set_status(ENOENT);
  const VolumeSetup& s = it->second.setup;
  qarn::VolumeProperties* p = out->mutable_properties();
  p->set_volumename(s.name);
  p->set_mounted(!s.mountPath.empty());
  if (!s.mountPath.empty()) *p->mutable_mountdirfid() = *s.mountDirFid;
  out->set_status(0);
}

void LocationState::Answer(const Request& req, const qarn::VolumeContainersMapRequest& in,
                           qarn::VolumeContainersMapResponse* out) {
  if (int32_t s = in.has_creds() ? CheckCallerCreds(req, in.creds()) : 0) return out->set_status(s);
  MutexLock l(&mu_);
  int32_t page = in.has_numcontainers() ? in.numcontainers() : containersPageSize_;
  if ((!in.has_volumeid() && !in.has_namecontainerid()) || page <= 0) {
    return out->set_status(EINVAL);
  }
  const VolumeEntry* v = nullptr;
  if (in.has_volumeid()) {
    auto it = volumes_.find(static_cast<uint32_t>(in.volumeid()));
    if (it != volumes_.end()) v = &it->second;
  } else {
    const VolumeEntry* holder = VolumeOfContainer(static_cast<uint32_t>(in.namecontainerid()));
    if (holder && holder->cids.front() == static_cast<uint32_t>(in.namecontainerid())) v = holder;
  }
  if (!v) return out->set_status(ENOENT);
  if (in.has_namecontainerid() && v->cids.front() != static_cast<uint32_t>(in.namecontainerid())) {
    return out->set_status(EINVAL);
  }
  auto start = static_cast<uint32_t>(std::max(in.startcontainerid(), 0));
  auto from = std::lower_bound(v->cids.begin(), v->cids.end(), start);
  for (auto it = from; it != v->cids.end(); ++it) {
    if (out->containers_size() == page) {
      out->set_hasmorecontainers(true);
      break;
    }
    FillContainer(containers_.at(*it), out->add_containers());
  }
  if (!out->has_hasmorecontainers()) out->set_hasmorecontainers(false);
  out->set_status(0);
}

void LocationState::Answer(const Request& req, const qarn::SnapshotRemoveRequest& in,
                           qarn::SnapshotRemoveResponse* out) {
  if (int32_t s = in.has_creds() ? CheckCallerCreds(req, in.creds()) : 0) return out->set_status(s);
  if (!in.has_snapshotid()) return out->set_status(EINVAL);
  MutexLock l(&mu_);
  auto it = snapshots_.find(static_cast<uint32_t>(in.snapshotid()));
  if (it == snapshots_.end()) return out->set_status(ENOENT);
  for (uint32_t cid : it->second.cids) containers_.erase(cid);
  snapshots_.erase(it);
  out->set_status(0);
}

void LocationState::Answer(const Request& req, const qarn::ClusterInfoRequest& in,
                           qarn::ClusterInfoResponse* out) {
  if (int32_t s = in.has_creds() ? CheckCallerCreds(req, in.creds()) : 0) return out->set_status(s);
  MutexLock l(&mu_);
  out->set_clustercapacitysizemb(sizes_.capacityMB);
  out->set_clusteroccupiedsizemb(sizes_.usedMB);
  if (!in.diskusageonly() && !zkConnect_.empty()) out->set_zkconnectstring(zkConnect_);
  out->set_status(0);
}

void LocationState::Answer(const Request& req, const qarn::ServerKeyRequest&,
                           qarn::ServerKeyResponse* out) {
  if (!MayActAsServer(req)) return out->set_status(EPERM);
  out->mutable_serverkey()->set_key(keys_->Of(ServerKey));
  out->set_status(0);
}

void LocationState::Answer(const Request& req, const qarn::ServerTicketRequest&,
                           qarn::ServerTicketResponse* out) {
  if (!MayActAsServer(req)) return out->set_status(EPERM);
  TicketFields setup;
  setup.uid = kServersUid;
  setup.username = kServersUser;
  setup.gids = {kServersUid};
  setup.creationTimeSec = static_cast<uint64_t>(clock_->WallMicros() / 1'000'000);
  setup.expiryTimeSec = setup.creationTimeSec + kServerTicketLifetimeSec;
  setup.maxRenewalSec = kServerTicketLifetimeSec;
  setup.keyType = ServerKey;
  *out->mutable_serverticket() = IssueTicket(*keys_, setup);
  out->set_status(0);
}

void LocationState::Answer(const Request& req, const qarn::ResolveUserRequest& in,
                           qarn::ResolveUserResponse* out) {
  if (int32_t s = in.has_creds() ? CheckCallerCreds(req, in.creds()) : 0) return out->set_status(s);
  MutexLock l(&mu_);
  if (!resolveUsers_) return out->set_status(EOPNOTSUPP);
  if (in.username().empty()) return out->set_status(EINVAL);
  auto it = users_.find(in.username());
  if (it == users_.end()) return out->set_status(ENOENT);
  CredentialsMsg* c = out->mutable_creds();
  c->set_uid(it->second.uid);
  for (uint32_t g : it->second.gids) c->add_gids(g);
  c->set_username(in.username());
  out->set_status(0);
}

void LocationState::Answer(const Request& req, const qarn::UpdateTaskStatusRequest& in,
                           qarn::UpdateTaskStatusResponse* out) {
  if (int32_t s = in.has_creds() ? CheckCallerCreds(req, in.creds()) : 0) return out->set_status(s);
  bool compaction = in.op() == qarn::COMPACTION;
  bool wellFormed =
      in.has_op() && (compaction ? in.has_ctask() && !in.has_otask()
                                 : in.has_otask() && !in.has_ctask() && in.otask().op() == in.op());
  if (!wellFormed) return out->set_status(EINVAL);
  uint32_t volid = compaction ? in.ctask().volid() : in.otask().volid();
  MutexLock l(&mu_);
  if (volumes_.count(volid) == 0) return out->set_status(ENOENT);
  taskReports_.push_back(in);
  out->set_status(0);
}

}  // namespace tyrn::fs::standin
