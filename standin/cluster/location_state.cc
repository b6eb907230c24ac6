#include "standin/cluster/location_state.h"

#include <algorithm>
#include <utility>

#include "standin/cluster/node.h"

namespace tyrn::fs::standin {

namespace {

constexpr int kDefaultReplicas = 3;
constexpr uint64_t kServerIdBase = 0x5100;

}  // namespace

LocationState::LocationState(std::string clusterName, std::vector<Node*> nodes,
                             const ServerKeys* keys, Clock* clock)
    : clusterName_(std::move(clusterName)),
      nodes_(std::move(nodes)),
      keys_(keys),
      clock_(clock),
      servers_(nodes_.size()) {
  TyrnClusterDefaults d;
  nextVolumeId_ = d.rwvolumemin();
  nextCid_ = d.rwcontainermin() + 1;
  nextSnapshotId_ = d.snapshotmin();
  nextSnapCid_ = d.snapcontainermin() + 1;
  VolumeSetup root;
  root.name = d.clusterrootname();
  root.mountPath = d.clusterrootpath();
  CreateVolume(root);
}

uint64_t LocationState::ServerId(int node) { return kServerIdBase + static_cast<uint64_t>(node); }

bool LocationState::ValidNodes(const std::vector<int>& nodes) const {
  if (nodes.empty()) return false;
  for (size_t i = 0; i < nodes.size(); i++) {
    if (nodes[i] < 0 || static_cast<size_t>(nodes[i]) >= nodes_.size()) return false;
    if (std::find(nodes.begin(), nodes.begin() + static_cast<ptrdiff_t>(i), nodes[i]) !=
        nodes.begin() + static_cast<ptrdiff_t>(i)) {
      return false;
    }
  }
  return true;
}

std::optional<VolumeInfo> LocationState::CreateVolume(const VolumeSetup& setup) {
  MutexLock l(&mu_);
  VolumeSetup s = setup;
  if (s.replicas.empty()) {
    int n = std::min<int>(kDefaultReplicas, static_cast<int>(nodes_.size()));
    for (int i = 0; i < n; i++) s.replicas.push_back(i);
  }
  if (s.name.empty() || !ValidNodes(s.replicas) || s.dataContainers < 0) return std::nullopt;
  for (auto& [id, v] : volumes_) {
    if (v.setup.name == s.name) return std::nullopt;
  }
  if (!s.mirrorOf.empty() && (s.mirrorCluster.empty() || s.mirrorCluster == clusterName_)) {
    bool found = std::any_of(volumes_.begin(), volumes_.end(),
                             [&](auto& e) { return e.second.setup.name == s.mirrorOf; });
    if (!found) return std::nullopt;
  }
  VolumeEntry& v = volumes_[nextVolumeId_];
  v.id = nextVolumeId_++;
  v.setup = std::move(s);
  for (int i = 0; i <= v.setup.dataContainers; i++) AddContainerLocked(v, v.setup.replicas);
  if (!v.setup.mountPath.empty() && !v.setup.mountDirFid) {
    FidMsg fid;
    if (v.setup.name == TyrnClusterDefaults().clusterrootname()) {
      fid.set_cid(v.cids.front());
      fid.set_cinum(kRootInode);
      fid.set_uniq(kRootUniq);
    } else {
      // A directory of the root volume, numbered after the volume.
      fid.set_cid(volumes_.begin()->second.cids.front());
      fid.set_cinum(v.id);
      fid.set_uniq(1);
    }
    v.setup.mountDirFid = fid;
  }
  return InfoOf(v);
}

std::optional<VolumeInfo> LocationState::VolumeOfCid(uint32_t cid) {
  MutexLock l(&mu_);
  const VolumeEntry* v = VolumeOfContainer(cid);
  if (!v) return std::nullopt;
  return InfoOf(*v);
}

bool LocationState::SetMount(const std::string& name, const std::string& path,
                             const FidMsg& dirFid) {
  MutexLock l(&mu_);
  for (auto& [id, v] : volumes_) {
    if (v.setup.name != name) continue;
    v.setup.mountPath = path;
    v.setup.mountDirFid = dirFid;
    if (path.empty()) v.setup.mountDirFid.reset();
    return true;
  }
  return false;
}

uint32_t LocationState::AddContainerLocked(VolumeEntry& v, std::vector<int> replicas) {
  ContainerState& c = containers_[nextCid_];
  c.cid = nextCid_++;
  c.volumeId = v.id;
  c.master = replicas.front();
  c.replicas = std::move(replicas);
  v.cids.push_back(c.cid);
  return c.cid;
}

VolumeInfo LocationState::InfoOf(const VolumeEntry& v) const {
  VolumeInfo info;
  info.name = v.setup.name;
  info.id = v.id;
  info.rootCid = v.cids.front();
  info.cids = v.cids;
  return info;
}

std::optional<VolumeInfo> LocationState::Volume(const std::string& name) {
  MutexLock l(&mu_);
  for (auto& [id, v] : volumes_) {
    if (v.setup.name == name) return InfoOf(v);
  }
  return std::nullopt;
}

uint32_t LocationState::AddContainer(uint32_t volumeId, std::vector<int> replicas) {
  MutexLock l(&mu_);
  auto it = volumes_.find(volumeId);
  if (it == volumes_.end()) return 0;
  if (replicas.empty()) replicas = it->second.setup.replicas;
  if (!ValidNodes(replicas)) return 0;
  return AddContainerLocked(it->second, std::move(replicas));
}

std::optional<ContainerState> LocationState::Container(uint32_t cid) {
  MutexLock l(&mu_);
  auto it = containers_.find(cid);
  if (it == containers_.end()) return std::nullopt;
  return it->second;
}

bool LocationState::MoveMaster(uint32_t cid, int master) {
  MutexLock l(&mu_);
  auto it = containers_.find(cid);
  if (it == containers_.end()) return false;
  auto& r = it->second.replicas;
  if (master != kNoMaster && std::find(r.begin(), r.end(), master) == r.end()) return false;
  it->second.master = master;
  return true;
}

uint32_t LocationState::CreateSnapshot(uint32_t volumeId) {
  MutexLock l(&mu_);
  auto v = volumes_.find(volumeId);
  if (v == volumes_.end()) return 0;
  uint32_t id = nextSnapshotId_++;
  SnapshotEntry& s = snapshots_[id];
  s.volumeId = volumeId;
  for (uint32_t rw : v->second.cids) {
    ContainerState c = containers_.at(rw);
    c.cid = nextSnapCid_++;
    c.rwCid = rw;
    containers_[c.cid] = c;
    s.cids.push_back(c.cid);
  }
  return id;
}

bool LocationState::HasSnapshot(uint32_t snapshotId) {
  MutexLock l(&mu_);
  return snapshots_.count(snapshotId) != 0;
}

std::vector<uint32_t> LocationState::SnapshotContainers(uint32_t snapshotId) {
  MutexLock l(&mu_);
  auto it = snapshots_.find(snapshotId);
  return it == snapshots_.end() ? std::vector<uint32_t>() : it->second.cids;
}

void LocationState::MarkServer(int node, ServerMark mark) {
  MutexLock l(&mu_);
  servers_.at(static_cast<size_t>(node)).mark = mark;
}

void LocationState::SetTopology(int node, std::string topology) {
  MutexLock l(&mu_);
  servers_.at(static_cast<size_t>(node)).topology = std::move(topology);
}

void LocationState::SetClientTopology(std::string topology) {
  MutexLock l(&mu_);
  clientTopology_ = std::move(topology);
}

void LocationState::AddUser(const std::string& name, uint32_t uid, std::vector<uint32_t> gids) {
  MutexLock l(&mu_);
  users_[name] = User{uid, std::move(gids)};
}

void LocationState::AllowUserResolution(bool allow) {
  MutexLock l(&mu_);
  resolveUsers_ = allow;
}

void LocationState::SetClusterSizes(ClusterSizes sizes) {
  MutexLock l(&mu_);
  sizes_ = sizes;
}

void LocationState::SetZkConnectString(std::string s) {
  MutexLock l(&mu_);
  zkConnect_ = std::move(s);
}

std::vector<qarn::UpdateTaskStatusRequest> LocationState::TaskReports() {
  MutexLock l(&mu_);
  return taskReports_;
}

int LocationState::masterLocationServer() {
  MutexLock l(&mu_);
  return masterLocationServer_;
}

void LocationState::SetMasterLocationServer(int i) {
  MutexLock l(&mu_);
  masterLocationServer_ = i;
}

const LocationState::VolumeEntry* LocationState::VolumeOfContainer(uint32_t cid) const {
  auto c = containers_.find(cid);
  if (c == containers_.end()) return nullptr;
  auto v = volumes_.find(c->second.volumeId);
  return v == volumes_.end() ? nullptr : &v->second;
}

bool LocationState::Listed(int node) const {
  return servers_[static_cast<size_t>(node)].mark != ServerMark::kDead;
}

bool LocationState::Alive(int node) const {
  switch (servers_[static_cast<size_t>(node)].mark) {
    case ServerMark::kAlive:
      return true;
    case ServerMark::kDead:
      return false;
    case ServerMark::kFollowNode:
      break;
  }
  return nodes_[static_cast<size_t>(node)]->running();
}

int LocationState::NodeAt(const IPAddress& address) const {
  for (size_t i = 0; i < nodes_.size(); i++) {
    if (static_cast<uint32_t>(address.host()) == nodes_[i]->addressNumber() &&
        static_cast<uint16_t>(address.port()) == nodes_[i]->lastPort()) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void LocationState::FillServer(int node, Server* out) const {
  Node& n = *nodes_[static_cast<size_t>(node)];
  out->set_serverid(ServerId(node));
  out->set_hostname(n.address());
  out->set_topology(servers_[static_cast<size_t>(node)].topology);
  IPAddress* ip = out->add_ips();
  ip->set_host(static_cast<int32_t>(n.addressNumber()));
  // A stopped node is listed where it last listened, as long as it is not
  // marked dead.
  ip->set_port(n.lastPort());
  ip->set_hostname(n.address());
}

bool LocationState::ContainerInfoOf(uint32_t cid, qarn::ContainerInfo* out) {
  MutexLock l(&mu_);
  auto it = containers_.find(cid);
  if (it == containers_.end()) return false;
  FillContainer(it->second, out);
  return true;
}

bool LocationState::SetMirrorOf(const std::string& volume, const std::string& of,
                                const std::string& cluster) {
  MutexLock l(&mu_);
  auto named = [&](const std::string& name) {
    return std::find_if(volumes_.begin(), volumes_.end(),
                        [&](auto& e) { return e.second.setup.name == name; });
  };
  auto v = named(volume);
  if (v == volumes_.end()) return false;
  if (!of.empty() && (cluster.empty() || cluster == clusterName_) && named(of) == volumes_.end()) {
    return false;
  }
  v->second.setup.mirrorOf = of;
  v->second.setup.mirrorCluster = of.empty() ? std::string() : cluster;
  return true;
}

bool LocationState::ReadOnly(uint32_t cid) {
  MutexLock l(&mu_);
  auto c = containers_.find(cid);
  if (c == containers_.end()) return false;
  if (c->second.rwCid != 0) return true;
  auto v = volumes_.find(c->second.volumeId);
  return v != volumes_.end() && !v->second.setup.mirrorOf.empty();
}

void LocationState::SetContainersPageSize(int32_t n) {
  MutexLock l(&mu_);
  containersPageSize_ = n;
}

void LocationState::FillContainer(const ContainerState& c, qarn::ContainerInfo* out) const {
  out->set_containerid(static_cast<int32_t>(c.cid));
  // The master first, then the other copies in their order.
  if (c.master != kNoMaster && Listed(c.master)) {
    FillServer(c.master, out->add_servers());
    FillServer(c.master, out->mutable_master());
  }
  for (int n : c.replicas) {
    if (n != c.master && Listed(n)) FillServer(n, out->add_servers());
  }
  if (c.rwCid != 0) {
    out->set_rwcontainerid(static_cast<int32_t>(c.rwCid));
    out->set_issnapshot(true);
  }
  auto v = volumes_.find(c.volumeId);
  if (v != volumes_.end() && !v->second.setup.mirrorOf.empty()) {
    const std::string& src = v->second.setup.mirrorCluster;
    out->set_ismirror(true);
    out->set_srcclustername(src.empty() ? clusterName_ : src);
  }
}

}  // namespace tyrn::fs::standin
