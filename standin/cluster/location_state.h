// What the container-location servers of a stand-in cluster know, kept in
// memory: volumes with their containers, each container's replicas and
// master, snapshots, the file servers (the cluster's nodes) with their
// topology, users, the cluster's sizes and the tiering reports received;
// and which location server is the master. One object serves every
// location server of a cluster. Thread-safe.
//
// File server i is node i of the cluster; its address and port are read
// from the node at each answer, so a restarted node is listed with its new
// port and a stopped one where it last listened. Ids: volumes from 10,
// read-write containers from 2049, snapshots from 256000048 with their
// containers from 256000049, as the cluster defaults lay the ranges out. A
// new state holds the root volume "tyrn.cluster.root", mounted at "/", with
// one container on the first three nodes, mastered by node 0.
//
// Tests change the state at any time through the controls below; the
// answers to requests (location_answers.cc) read it under the same lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/qarn.pb.h"
#include "standin/cluster/tickets.h"

namespace tyrn::fs::standin {

class Node;
struct Request;

// How the location servers judge a file server that is reported failed,
// and whether they list it.
enum class ServerMark {
  kFollowNode,  // alive while its node runs; listed
  kAlive,       // alive whatever its node does; listed
  kDead,        // dead; left out of every container's servers
};

struct VolumeSetup {
  std::string name;
  std::string mountPath;              // empty: not mounted
  std::optional<FidMsg> mountDirFid;  // made up from the volume id when mounted and unset
  std::vector<int> replicas;          // nodes of every container, the first the master;
                                      // empty: the first three nodes
  int dataContainers = 0;             // containers besides the name container
  uint64_t capacityMB = 1024;
  uint64_t usedMB = 0;
  std::string mirrorOf;       // a mirror volume: the name of the volume it mirrors
  std::string mirrorCluster;  // the cluster holding that volume; empty: this one
};

struct VolumeInfo {
  std::string name;
  uint32_t id = 0;
  uint32_t rootCid = 0;        // the name container
  std::vector<uint32_t> cids;  // ascending, the name container first
};

struct ContainerState {
  uint32_t cid = 0;
  uint32_t volumeId = 0;
  std::vector<int> replicas;  // nodes holding a copy; listed in this order after the master
  int master = -1;            // a node, or kNoMaster
  uint32_t rwCid = 0;         // of a snapshot container: its read-write container
};

struct ClusterSizes {
  uint64_t capacityMB = 1 << 20;
  uint64_t usedMB = 0;
};

class LocationState {
 public:
  static constexpr int kNoMaster = -1;
  // The inode and uniquifier of a volume's root directory in its name
  // container.
  static constexpr uint32_t kRootInode = 16;
  static constexpr uint32_t kRootUniq = 2;
  static constexpr int32_t kContainersPage = 1000;

  // `nodes` are the cluster's file servers; they must outlive the state.
  LocationState(std::string clusterName, std::vector<Node*> nodes, const ServerKeys* keys,
                Clock* clock);
  LocationState(const LocationState&) = delete;
  LocationState& operator=(const LocationState&) = delete;

  const std::string& clusterName() const { return clusterName_; }

  // ---- Test controls ----
  // Null when the name is taken, a replica is no node, or a mirror of this
  // cluster's volume names none (a mirror of another cluster's volume is
  // taken as given).
  std::optional<VolumeInfo> CreateVolume(const VolumeSetup& setup) EXCLUDES(mu_);
  std::optional<VolumeInfo> Volume(const std::string& name) EXCLUDES(mu_);
  // The volume that holds the container.
  std::optional<VolumeInfo> VolumeOfCid(uint32_t cid) EXCLUDES(mu_);
  // Mounts the volume at `path` with the mount point `dirFid`, or unmounts
  // it when `path` is empty; false when the volume is unknown.
  bool SetMount(const std::string& name, const std::string& path, const FidMsg& dirFid)
      EXCLUDES(mu_);
  // A new container of the volume on `replicas` (the first the master;
  // empty: those of the volume's setup). 0 when the volume or a node is
  // unknown.
  uint32_t AddContainer(uint32_t volumeId, std::vector<int> replicas = {}) EXCLUDES(mu_);
  std::optional<ContainerState> Container(uint32_t cid) EXCLUDES(mu_);
  // Makes the volume a mirror of volume `of` of `cluster` (empty: this
  // one), as demoting it does; an empty `of` makes it read-write again, as
  // promoting it does. False when the volume is unknown, or `of` names no
  // volume of this cluster.
  bool SetMirrorOf(const std::string& volume, const std::string& of,
                   const std::string& cluster = {}) EXCLUDES(mu_);
  // A snapshot container, or a container of a mirror volume: its copies
  // take no changes.
  bool ReadOnly(uint32_t cid) EXCLUDES(mu_);
  // The container's record as the location servers give it; false when
  // the container is unknown.
  bool ContainerInfoOf(uint32_t cid, qarn::ContainerInfo* out) EXCLUDES(mu_);
  // Makes a replica the container's master, or leaves it without one
  // (kNoMaster); false when the container is unknown or the node holds no
  // copy of it.
  bool MoveMaster(uint32_t cid, int master) EXCLUDES(mu_);
  // A snapshot of every container of the volume; its id, 0 when the volume
  // is unknown.
  uint32_t CreateSnapshot(uint32_t volumeId) EXCLUDES(mu_);
  bool HasSnapshot(uint32_t snapshotId) EXCLUDES(mu_);
  // Snapshot containers of a snapshot, ascending.
  std::vector<uint32_t> SnapshotContainers(uint32_t snapshotId) EXCLUDES(mu_);

  void MarkServer(int node, ServerMark mark) EXCLUDES(mu_);
  // The node's place in the topology, "/..."; "/default-rack" at first.
  void SetTopology(int node, std::string topology) EXCLUDES(mu_);
  // Where the servers place their clients, "/..." (given to root lookups
  // that ask for it); empty at first: not known.
  void SetClientTopology(std::string topology) EXCLUDES(mu_);
  // The id that the servers list gives the node.
  static uint64_t ServerId(int node);

  void AddUser(const std::string& name, uint32_t uid, std::vector<uint32_t> gids) EXCLUDES(mu_);
  // Whether user names may be resolved (on at first).
  void AllowUserResolution(bool allow) EXCLUDES(mu_);
  void SetClusterSizes(ClusterSizes sizes) EXCLUDES(mu_);
  // Sent only to requests that want more than disk usage; none at first.
  void SetZkConnectString(std::string s) EXCLUDES(mu_);
  // Containers in a page of a volume's container map when the request
  // names no page size (kContainersPage at first).
  void SetContainersPageSize(int32_t n) EXCLUDES(mu_);
  // Every tiering task report taken, oldest first.
  std::vector<qarn::UpdateTaskStatusRequest> TaskReports() EXCLUDES(mu_);

  // The location server that answers; the others answer status 30.
  int masterLocationServer() EXCLUDES(mu_);
  void SetMasterLocationServer(int i) EXCLUDES(mu_);

  // ---- Answers (location_answers.cc), each setting the reply's status ----
  void Answer(const Request& req, const qarn::ContainerLookupRequest& in,
              qarn::ContainerLookupResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::ContainerRootLookupRequest& in,
              qarn::ContainerRootLookupResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::ContainerOnFileServerFailRequest& in,
              qarn::ContainerOnFileServerFailResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::VolumeLookupRequest& in,
              qarn::VolumeLookupResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::VolumePropertiesLookupRequest& in,
              qarn::VolumePropertiesLookupResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::VolumeContainersMapRequest& in,
              qarn::VolumeContainersMapResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::SnapshotRemoveRequest& in,
              qarn::SnapshotRemoveResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::ClusterInfoRequest& in,
              qarn::ClusterInfoResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::ServerKeyRequest& in, qarn::ServerKeyResponse* out)
      EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::ServerTicketRequest& in,
              qarn::ServerTicketResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::ResolveUserRequest& in,
              qarn::ResolveUserResponse* out) EXCLUDES(mu_);
  void Answer(const Request& req, const qarn::UpdateTaskStatusRequest& in,
              qarn::UpdateTaskStatusResponse* out) EXCLUDES(mu_);

 private:
  struct VolumeEntry {
    VolumeSetup setup;
    uint32_t id = 0;
    std::vector<uint32_t> cids;
  };
  struct SnapshotEntry {
    uint32_t volumeId = 0;
    std::vector<uint32_t> cids;
  };
  struct ServerState {
    ServerMark mark = ServerMark::kFollowNode;
    std::string topology = "/default-rack";
  };
  struct User {
    uint32_t uid = 0;
    std::vector<uint32_t> gids;
  };

  bool ValidNodes(const std::vector<int>& nodes) const;
  uint32_t AddContainerLocked(VolumeEntry& v, std::vector<int> replicas) REQUIRES(mu_);
  VolumeInfo InfoOf(const VolumeEntry& v) const;
  const VolumeEntry* VolumeOfContainer(uint32_t cid) const REQUIRES(mu_);
  bool Listed(int node) const REQUIRES(mu_);
  bool Alive(int node) const REQUIRES(mu_);
  int NodeAt(const IPAddress& address) const;
  void FillServer(int node, Server* out) const REQUIRES(mu_);
  void FillContainer(const ContainerState& c, qarn::ContainerInfo* out) const REQUIRES(mu_);

  const std::string clusterName_;
  const std::vector<Node*> nodes_;
  const ServerKeys* const keys_;
  Clock* const clock_;

  Mutex mu_;
  std::map<uint32_t, VolumeEntry> volumes_ GUARDED_BY(mu_);
  std::map<uint32_t, ContainerState> containers_ GUARDED_BY(mu_);
  std::map<uint32_t, SnapshotEntry> snapshots_ GUARDED_BY(mu_);
  std::vector<ServerState> servers_ GUARDED_BY(mu_);
  std::map<std::string, User> users_ GUARDED_BY(mu_);
  bool resolveUsers_ GUARDED_BY(mu_) = true;
  ClusterSizes sizes_ GUARDED_BY(mu_);
  std::string zkConnect_ GUARDED_BY(mu_);
  std::vector<qarn::UpdateTaskStatusRequest> taskReports_ GUARDED_BY(mu_);
  int masterLocationServer_ GUARDED_BY(mu_) = 0;
  std::string clientTopology_ GUARDED_BY(mu_);
  int32_t containersPageSize_ GUARDED_BY(mu_) = kContainersPage;
  uint32_t nextVolumeId_ GUARDED_BY(mu_);
  uint32_t nextCid_ GUARDED_BY(mu_);
  uint32_t nextSnapshotId_ GUARDED_BY(mu_);
  uint32_t nextSnapCid_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin
