// The container-location cache of one client: which file servers hold each
// container, the master among them, in the order of their distance from
// the client in the cluster topology; and the volume-name cache of the
// volumes' root containers. A miss asks the cluster's container-location
// server through the cache's QarnClient.
//
// An entry lives for the process-wide lifetime (SetExpireCidCacheInSecs,
// else TYRN_CIDCACHE_EXPIRE_SECS, else 43200 s; 0 keeps entries for ever)
// on the process clock, except one marked noDelete. One lookup of a
// container (or a volume name) is in flight at a time; other threads that
// want it wait for its answer.
//
// Servers are kept in a table of the cache (cid_servers.h): the index that
// GetBinding gives is the server's index there, and host names and binding
// arrays live as long as the cache. A server is marked down by RemoveServer
// and is alive again when a failure report says so or a fresh lookup lists
// it.
//
// Every method may be called from any thread except Init, which runs once
// before the others. `cidMtx_` guards the entries; no lock is held across a
// request or a back-off, and bindings are made before it is taken, so the
// cache never holds it while it calls the RPC engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/client/fileclient/cc/cache/cache_hooks.h"
#include "fs/client/fileclient/cc/cache/cid_servers.h"
#include "fs/client/fileclient/cc/cache/cid_table.h"
#include "fs/client/fileclient/cc/cache/qarn_client.h"
#include "fs/common/mutex.h"

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs {

class RpcBinding;
class FidMsg;
class CredentialsMsg;

namespace qarn {
class ContainerInfo;
class ContainerLookupResponse;
class VolumeContainersMapResponse;
}  // namespace qarn

// The process-wide lifetime of container-location and volume-name entries;
// 0: entries never expire.
void SetExpireCidCacheInSecs(uint32_t seconds);
uint32_t ExpireCidCacheInSecs();
// True keeps hardMount_ off in caches set up afterwards.
void DisableHardMount(bool flag);
bool HardMountDisabled();

// Flags of AddEntriesForCid.
inline constexpr unsigned kCidEntrySnapshot = 1;
inline constexpr unsigned kCidEntryMirror = 2;

class CidCache {
 public:
  static constexpr int kMaxServersPerCid = ::tyrn::fs::kMaxServersPerCid;
  // A status 19 answer younger than this makes a server unusable for reads.
  static constexpr int64_t kEnodevMicros = 60'000'000;
  static constexpr int kSoftTries = 3;

  using CidEntry = ::tyrn::fs::CidEntry;

  explicit CidCache(const char* clusterName);
  ~CidCache();
  CidCache(const CidCache&) = delete;
  CidCache& operator=(const CidCache&) = delete;

  // Sets the cache up on the container-location servers `qarnIps`
  // (address << 32 | port) and looks the root volume up, which also gives
  // the client's topology. The lookup goes three times round the servers
  // even with hard mount. 0 with `*rootCid`, or the error.
  int Init(const char* rootVolumeName, int numQarnIps, const uint64_t* qarnIps, uint32_t* rootCid,
           CredentialsSource* client, bool dontCache);
  // Sets the cache up for one known file server holding `rootCid`, without
  // container-location servers. 0 or the error.
  int Init(uint32_t rootCid, uint32_t fsIp, uint16_t fsPort, const char* fsHostname,
           CredentialsSource* client);

  // The binding of the server to use for `cid`: the master when isUpdate,
  // else the first usable server in topology order. Null with `*err` set
  // (22 for container 0) when none can be had. A hit allocates nothing.
  RpcBinding* GetBinding(uint32_t cid, bool isUpdate, int* serverId, int* err) EXCLUDES(cidMtx_);
  // The bindings (one a port) of the server GetBinding picks, owned by the
  // cache for its whole life.
  RpcBinding* const* GetAllBindings(uint32_t cid, bool isUpdate, int* numBindings, int* err)
      EXCLUDES(cidMtx_);

  // Stores or refreshes a container's location from a reply that carried
  // it. The master's binding (isUpdate) or the first server's; null when
  // the record lists no usable server.
  RpcBinding* AddContainerInfo(uint32_t cid, const qarn::ContainerInfo& cinfo, bool isUpdate,
                               bool isMirror, const char* srcClusterName, bool onMasterFailover)
      EXCLUDES(cidMtx_);
  // Stores a container's location from known addresses, the first the
  // master. 0, or 22 when none is usable.
  int AddEntriesForCid(uint32_t cid, int count, const uint32_t* ips, const uint16_t* ports,
                       unsigned flags) EXCLUDES(cidMtx_);

  // The container's entry without filling it; the caller holds cidMtx_ for
  // as long as it uses the entry.
  CidEntry* Lookup(uint32_t cid) REQUIRES(cidMtx_);

  void RemoveEntryForCid(uint32_t cid) EXCLUDES(cidMtx_);
  void RemoveServer(uint32_t cid, RpcBinding* binding, bool isUpdate, int serverId)
      EXCLUDES(cidMtx_);
  void HandleEnodevForCid(uint32_t cid, RpcBinding* binding, bool isUpdate, int serverId)
      EXCLUDES(cidMtx_);
  // 0 taken (the new master is cached), 11 the server is alive, 104 no
  // container-location server answered, else the failure.
  int ReportNodeFailure(uint32_t cid, RpcBinding* binding, int serverId) EXCLUDES(cidMtx_);
  int ValidNumFileServers(uint32_t cid) EXCLUDES(cidMtx_);
  bool IsServerAlive(int serverIdx) EXCLUDES(cidMtx_);
  bool IsSnapOrMirror(uint32_t cid) EXCLUDES(cidMtx_);

  // Host names (strdup copies) and ports of the container's servers, in
  // the entry's order; the master's name points into the cache. 0 or the
  // negated error.
  int GetHostsPortsForCid(uint32_t cid, std::vector<char*>* hostnames, std::vector<uint16_t>* ports,
                          const char** master, uint16_t* masterPort) EXCLUDES(cidMtx_);
  int GetIpPortsForCid(uint32_t cid, std::vector<uint64_t>* addresses) EXCLUDES(cidMtx_);

  // ---- Volumes (cid_cache_volumes.cc) ----
  int GetCidForVolume(const char* volumeName, int linkType, uint32_t* rootCid,
                      const FidMsg* parentFid, bool wantTopology, bool wantQarnInfo)
      EXCLUDES(cidMtx_);
  void RemoveVolume(const char* volumeName) EXCLUDES(cidMtx_);

  // ---- Requests to the container-location server (cid_cache_requests.cc) ----
  int ZORTGwSendReqToQARN(uint16_t procedure, const google::protobuf::MessageLite* request,
                          google::protobuf::MessageLite* response, bool needsMaster);
  int getContainerInfo(const uint32_t* cids, uint32_t count, qarn::ContainerLookupResponse* resp);
  int ListVolumeContainers(uint32_t nameCid, uint32_t startCid,
                           qarn::VolumeContainersMapResponse* resp);
  int DeleteSnapshot(uint32_t snapshotId, const CredentialsMsg& creds);
  int GetUserInfoFromQARN(const char* userName, uint32_t* uid, uint32_t** gids, int* numGrps);
  int GetVolumeMountPoint(uint64_t volumeId, FidMsg* fid, bool* isClusterRoot);
  char* getZkConnectString();
  int getDiskStatus(uint64_t* capacity, uint64_t* used);
  int GetDiskStatusForFid(const FidMsg* fid, uint64_t* capacity, uint64_t* used);

  bool isHardMount() const { return hardMount_; }
  const QarnClient& qarn() const { return qarn_; }
  const std::string& clusterName() const { return clusterName_; }
  // The client's own topology, from the root lookup.
  std::string topology() EXCLUDES(cidMtx_);

  // The client retries without end: read by the request loops, cleared by
  // the stale-client cleaner.
  unsigned hardMount_ : 1;
  Mutex cidMtx_;

 private:
  struct Flight {
    bool done = false;
    int err = 0;
  };
  struct VolumeEntry {
    uint32_t rootCid = 0;
    int64_t expireMicros = 0;
  };

  const char* clusterNameOrNull() const;
  int Send(uint16_t procedure, const google::protobuf::MessageLite& req,
           google::protobuf::MessageLite* resp);
  // Send, then the reply's status; a failure is traced as "`what` failed",
  // with `id` (the container, volume or snapshot asked about).
  int Ask(uint16_t procedure, const google::protobuf::MessageLite& req,
          google::protobuf::MessageLite* resp, const char* what, uint64_t id);
  int FillCreds(CredentialsMsg* creds);
  int64_t ExpiryFromNow();
  // Seconds since the cache was made, from 1, as entries keep their expiry.
  uint32_t SecsNow(int64_t nowMicros) const;
  uint32_t EntryExpiry(int64_t nowMicros) const;

  // A record's servers, parsed outside the lock.
  struct ParsedInfo {
    std::vector<ServerRecord> servers;
    int master = -1;
    bool isSnapshot = false;
    bool isMirror = false;
    std::string srcClusterName;
  };

  // When a lookup of `key` is in flight: waits for it and gives true with
  // its result in *err.
  template <class Map>
  bool AwaitFlight(Map& flights, const typename Map::key_type& key, int* err) REQUIRES(cidMtx_) {
    auto it = flights.find(key);
    if (it == flights.end()) return false;
    std::shared_ptr<Flight> f = it->second;
    while (!f->done) flightDone_.Wait(&cidMtx_);
    *err = f->err;
    return true;
  }
  // Starts a lookup of `key` that others will wait for.
  template <class Map>
  std::shared_ptr<Flight> StartFlight(Map& flights, const typename Map::key_type& key)
      REQUIRES(cidMtx_) {
    auto f = std::make_shared<Flight>();
    flights[key] = f;
    return f;
  }
  // Ends it with its result and wakes the waiters.
  template <class Map>
  void LandFlight(Map& flights, const typename Map::key_type& key, Flight* f, int err)
      REQUIRES(cidMtx_) {
    f->done = true;
    f->err = err;
    flights.erase(key);
    flightDone_.SignalAll();
  }

  // Makes sure the container has a fresh entry (one lookup at a time).
  int Fill(uint32_t cid) EXCLUDES(cidMtx_);
  int LookupAtQarn(uint32_t cid, qarn::ContainerInfo* out);
  bool Parse(uint32_t cid, const qarn::ContainerInfo& cinfo, ParsedInfo* out);
  CidEntry* Store(uint32_t cid, ParsedInfo* p, bool failover) REQUIRES(cidMtx_);
  // The entry when cached and not expired; an expired one is dropped.
  CidEntry* FindFresh(uint32_t cid, int64_t now) REQUIRES(cidMtx_);
  // The position of the server to use, or -1.
  int PickServer(const CidEntry& e, bool isUpdate, int64_t now) REQUIRES(cidMtx_);
  bool Usable(const CidEntry& e, int pos, int64_t now) REQUIRES(cidMtx_);
  int ServerIndex(RpcBinding* binding, int serverId) REQUIRES(cidMtx_);
  static int PositionOf(const CidEntry& e, int serverIdx);
  void EraseEntry(uint32_t cid) REQUIRES(cidMtx_);
  // The server to use, with retries; its index, or -1 with *err.
  int Resolve(uint32_t cid, bool isUpdate, int* err, RpcBinding* const** bindings, int* numBindings)
      EXCLUDES(cidMtx_);

  const std::string clusterName_;
  const int64_t baseMicros_;
  bool hasName_ = false;
  CredentialsSource* client_ = nullptr;
  std::string rootVolumeName_;
  QarnClient qarn_;
  CidServers servers_ GUARDED_BY(cidMtx_);
  // What hits never read: times of status 19 answers, a mirror's source.
  struct CidCold {
    int64_t enodevMicros[kMaxServersPerCid] = {};
    std::string srcClusterName;
  };
  CidTable entries_ GUARDED_BY(cidMtx_);
  std::unordered_map<uint32_t, CidCold> cold_ GUARDED_BY(cidMtx_);
  std::unordered_map<uint32_t, std::shared_ptr<Flight>> flights_ GUARDED_BY(cidMtx_);
  std::map<std::string, VolumeEntry> volumes_ GUARDED_BY(cidMtx_);
  std::map<std::string, std::shared_ptr<Flight>> volumeFlights_ GUARDED_BY(cidMtx_);
  CondVar flightDone_;
};

}  // namespace tyrn::fs
