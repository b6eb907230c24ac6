#include "fs/client/fileclient/cc/cache/cid_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/cache/qarn_backoff.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/qarn.pb.h"
#include "fs/rpc/rpc_binding.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CIDCACHE_CC);

namespace tyrn::fs {

CidCache::CidCache(const char* clusterName)
    : hardMount_(0),
      clusterName_(clusterName != nullptr ? clusterName : ""),
      baseMicros_(Clock::Get()->NowMicros()),
      hasName_(clusterName != nullptr) {}

CidCache::~CidCache() = default;

const char* CidCache::clusterNameOrNull() const {
  return hasName_ ? clusterName_.c_str() : nullptr;
}

int CidCache::Send(uint16_t procedure, const google::protobuf::MessageLite& req,
                   google::protobuf::MessageLite* resp) {
  return qarn_.Send(procedure, req, resp, hardMount_);
}

int CidCache::FillCreds(CredentialsMsg* creds) {
  if (client_ == nullptr) return 0;
  return client_->AddCredentials(creds, nullptr, nullptr);
}

int64_t CidCache::ExpiryFromNow() {
  uint32_t secs = ExpireCidCacheInSecs();
  if (secs == 0) return 0;
  return Clock::Get()->NowMicros() + int64_t{secs} * 1'000'000;
}

uint32_t CidCache::SecsNow(int64_t nowMicros) const {
  return static_cast<uint32_t>((nowMicros - baseMicros_) / 1'000'000 + 1);
}

uint32_t CidCache::EntryExpiry(int64_t nowMicros) const {
  uint32_t secs = ExpireCidCacheInSecs();
  if (secs == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{SecsNow(nowMicros)} + secs, UINT32_MAX));
}

std::string CidCache::topology() {
  MutexLock l(&cidMtx_);
  return servers_.ownTopology();
}

// ---- Set-up ----

int CidCache::Init(const char* rootVolumeName, int numQarnIps, const uint64_t* qarnIps,
                   uint32_t* rootCid, CredentialsSource* client, bool /*dontCache*/) {
  if (rootVolumeName == nullptr || numQarnIps <= 0 || qarnIps == nullptr || rootCid == nullptr) {
    TRACE(Cidcache, Err, "Init of cluster %s: no root volume or no container-location server",
          clusterName_.c_str());
    return EINVAL;
  }
  client_ = client;
  rootVolumeName_ = rootVolumeName;
  qarn_.Init({qarnIps, static_cast<size_t>(numQarnIps)}, clusterNameOrNull());
  if (qarn_.empty()) {
    TRACE(Cidcache, Err, "Init of cluster %s: no usable container-location server address",
          clusterName_.c_str());
    return EINVAL;
  }
  hardMount_ = HardMountDisabled() ? 0 : 1;

  qarn::ContainerRootLookupRequest req;
  req.set_volumename(rootVolumeName);
  req.set_wanttopology(true);
  qarn::ContainerRootLookupResponse resp;
  // Bounded even with hard mount: a client that cannot reach its cluster
  // fails to start.
  int err = qarn_.Send(qarn::ContainerRootLookupProc, req, &resp, hardMount_, true);
  if (err == 0 && resp.status() != 0) err = ServerStatus(resp.status());
  if (err == 0 && resp.rootcontainerid() <= 0) {
    TRACE(Cidcache, Err, "ContainerRootLookup of %s: reply has no root container", rootVolumeName);
    err = ENOENT;
  }
  if (err != 0) {
    TRACE(Cidcache, Err, "Init of cluster %s: root lookup of %s failed, error %d",
          clusterName_.c_str(), rootVolumeName, err);
    return err;
  }
  *rootCid = static_cast<uint32_t>(resp.rootcontainerid());
  MutexLock l(&cidMtx_);
  servers_.SetOwnTopology(resp.clienttopology());
  volumes_[std::string(rootVolumeName) + '\0'] = {*rootCid, ExpiryFromNow()};
  return 0;
}

int CidCache::Init(uint32_t rootCid, uint32_t fsIp, uint16_t fsPort, const char* fsHostname,
                   CredentialsSource* client) {
  client_ = client;
  hardMount_ = HardMountDisabled() ? 0 : 1;
  std::optional<ServerRecord> record = AddressServer(fsIp, fsPort, fsHostname, clusterNameOrNull());
  if (rootCid == 0 || !record) {
    TRACE(Cidcache, Err, "Init of cluster %s: no root container or file server",
          clusterName_.c_str());
    return EINVAL;
  }
  ParsedInfo p;
  p.servers.push_back(std::move(*record));
  p.master = 0;
  MutexLock l(&cidMtx_);
  CidEntry* e = Store(rootCid, &p, false);
  // The only server there is: never dropped, never expired.
  if (e != nullptr) e->noDelete = true;
  return e != nullptr ? 0 : EINVAL;
}

// ---- Entries ----

CidCache::CidEntry* CidCache::Lookup(uint32_t cid) { return entries_.Find(cid); }

CidCache::CidEntry* CidCache::FindFresh(uint32_t cid, int64_t now) {
  CidEntry* e = entries_.Find(cid);
  if (e == nullptr) return nullptr;
  if (e->expireSecs != 0 && SecsNow(now) >= e->expireSecs && !e->noDelete) {
    TRACE(Cidcache, Debug, "cid %u expired from the cache", cid);
    entries_.Erase(cid);
    cold_.erase(cid);
    return nullptr;
  }
  return e;
}

void CidCache::EraseEntry(uint32_t cid) {
  CidEntry* e = entries_.Find(cid);
  if (e == nullptr || e->noDelete) return;
  entries_.Erase(cid);
  cold_.erase(cid);
}

bool CidCache::Parse(uint32_t cid, const qarn::ContainerInfo& cinfo, ParsedInfo* out) {
  std::string where = "ContainerInfo of cid " + std::to_string(cid);
  out->isSnapshot = cinfo.issnapshot();
  out->isMirror = cinfo.ismirror();
  out->srcClusterName = cinfo.srcclustername();
  for (const Server& s : cinfo.servers()) {
    if (out->servers.size() >= static_cast<size_t>(kMaxServersPerCid)) {
      TRACE(Cidcache, Err, "%s: more than %d servers, the rest left out", where.c_str(),
            kMaxServersPerCid);
      break;
    }
    std::optional<ServerRecord> record = ParseServer(s, clusterNameOrNull(), where);
    if (record) out->servers.push_back(std::move(*record));
  }
  if (cinfo.has_master()) {
    std::optional<ServerRecord> m = ParseServer(cinfo.master(), clusterNameOrNull(), where);
    if (m) {
      for (size_t i = 0; i < out->servers.size() && out->master < 0; i++) {
        if (out->servers[i].ip == m->ip && out->servers[i].port == m->port) {
          out->master = static_cast<int>(i);
        }
      }
      if (out->master < 0) {
        // The master is worth more than a replica: it takes the last place
        // of a full list.
        if (out->servers.size() >= static_cast<size_t>(kMaxServersPerCid)) {
          TRACE(Cidcache, Err, "%s: master is past the first %d servers, the last left out",
                where.c_str(), kMaxServersPerCid);
          out->servers.pop_back();
        }
        out->master = static_cast<int>(out->servers.size());
        out->servers.push_back(std::move(*m));
      }
    }
  } else {
    TRACE(Cidcache, Debug, "%s: no master", where.c_str());
  }
  if (out->servers.empty()) {
    TRACE(Cidcache, Err, "%s lists no usable server", where.c_str());
    return false;
  }
  return true;
}

CidCache::CidEntry* CidCache::Store(uint32_t cid, ParsedInfo* p, bool failover) {
  int indexes[kMaxServersPerCid];
  int n = 0;
  int masterIdx = -1;
  for (size_t i = 0; i < p->servers.size(); i++) {
    int idx = servers_.Intern(std::move(p->servers[i]));
    if (idx < 0) continue;
    if (static_cast<int>(i) == p->master) masterIdx = idx;
    if (std::find(indexes, indexes + n, idx) == indexes + n) indexes[n++] = idx;
  }
  if (n == 0) return nullptr;
  std::stable_sort(indexes, indexes + n, [this](int a, int b) REQUIRES(cidMtx_) {
    return servers_.at(static_cast<uint16_t>(a)).distance <
           servers_.at(static_cast<uint16_t>(b)).distance;
  });
  CidEntry& e = *entries_.FindOrInsert(cid);
  bool keep = e.noDelete;
  e = CidEntry{};
  e.cid = cid;
  e.noDelete = keep;
  e.numServers = static_cast<uint8_t>(n);
  for (int i = 0; i < n; i++) {
    e.servers[i] = static_cast<uint16_t>(indexes[i]);
    if (indexes[i] == masterIdx) e.master = static_cast<int8_t>(i);
  }
  e.isSnapshot = p->isSnapshot;
  e.isMirror = p->isMirror;
  cold_.erase(cid);
  if (!p->srcClusterName.empty()) cold_[cid].srcClusterName = std::move(p->srcClusterName);
  e.masterFailover = failover;
  e.expireSecs = EntryExpiry(Clock::Get()->NowMicros());
  TRACE(Cidcache, Debug, "cached cid %u with %d servers, master at %d", cid, n, int{e.master});
  return &e;
}

int CidCache::PositionOf(const CidEntry& e, int serverIdx) {
  for (int i = 0; i < e.numServers; i++) {
    if (e.servers[i] == serverIdx) return i;
  }
  return -1;
}

bool CidCache::Usable(const CidEntry& e, int pos, int64_t now) {
  if (servers_.at(e.servers[pos]).down) return false;
  if ((e.enodevMask & (1u << pos)) == 0) return true;
  auto it = cold_.find(e.cid);
  return it == cold_.end() || now - it->second.enodevMicros[pos] >= kEnodevMicros;
}

int CidCache::PickServer(const CidEntry& e, bool isUpdate, int64_t now) {
  if (isUpdate) {
    return e.master >= 0 && !servers_.at(e.servers[e.master]).down ? e.master : -1;
  }
  for (int i = 0; i < e.numServers; i++) {
    if (Usable(e, i, now)) return i;
  }
  return -1;
}

int CidCache::ServerIndex(RpcBinding* binding, int serverId) {
  if (servers_.valid(serverId)) {
    const auto& bs = servers_.at(static_cast<uint16_t>(serverId)).bindings;
    if (binding == nullptr || std::find(bs.begin(), bs.end(), binding) != bs.end()) {
      return serverId;
    }
  }
  return binding != nullptr ? servers_.IndexOf(binding) : -1;
}

int CidCache::AddEntriesForCid(uint32_t cid, int count, const uint32_t* ips, const uint16_t* ports,
                               unsigned flags) {
  if (cid == 0 || count <= 0 || ips == nullptr || ports == nullptr) return EINVAL;
  ParsedInfo p;
  for (int i = 0; i < count && p.servers.size() < static_cast<size_t>(kMaxServersPerCid); i++) {
    std::optional<ServerRecord> record =
        AddressServer(ips[i], ports[i], nullptr, clusterNameOrNull());
    if (record) p.servers.push_back(std::move(*record));
  }
  if (p.servers.empty()) return EINVAL;
  p.master = 0;
  p.isSnapshot = (flags & kCidEntrySnapshot) != 0;
  p.isMirror = (flags & kCidEntryMirror) != 0;
  MutexLock l(&cidMtx_);
  return Store(cid, &p, false) != nullptr ? 0 : EINVAL;
}

RpcBinding* CidCache::AddContainerInfo(uint32_t cid, const qarn::ContainerInfo& cinfo,
                                       bool isUpdate, bool isMirror, const char* srcClusterName,
                                       bool onMasterFailover) {
  if (cid == 0) return nullptr;
  ParsedInfo p;
  if (!Parse(cid, cinfo, &p)) return nullptr;
  if (isMirror) p.isMirror = true;
  if (srcClusterName != nullptr) p.srcClusterName = srcClusterName;
  MutexLock l(&cidMtx_);
  CidEntry* e = Store(cid, &p, onMasterFailover);
  if (e == nullptr) return nullptr;
  int pos = isUpdate ? e->master : 0;
  if (pos < 0) return nullptr;
  return servers_.at(e->servers[pos]).bindings[0];
}

// ---- Lookups ----

int CidCache::LookupAtQarn(uint32_t cid, qarn::ContainerInfo* out) {
  if (qarn_.empty()) {
    TRACE(Cidcache, Err, "cid %u not cached and no container-location server to ask", cid);
    return ENOENT;
  }
  qarn::ContainerLookupRequest req;
  req.add_containerid(static_cast<int32_t>(cid));
  if (int err = FillCreds(req.mutable_creds())) return err;
  qarn::ContainerLookupResponse resp;
  int err = Send(qarn::ContainerLookupProc, req, &resp);
  if (err == 0) err = ServerStatus(resp.status());
  if (err != 0) {
    TRACE(Cidcache, Err, "ContainerLookup failed %s(%d), cid %u", STRERROR(err), err, cid);
    return err;
  }
  for (const qarn::ContainerInfo& c : resp.containers()) {
    if (static_cast<uint32_t>(c.containerid()) == cid) {
      *out = c;
      return 0;
    }
  }
  TRACE(Cidcache, Err, "ContainerLookup of cid %u: reply lacks the container", cid);
  return ENOENT;
}

int CidCache::Fill(uint32_t cid) {
  std::shared_ptr<Flight> mine;
  {
    MutexLock l(&cidMtx_);
    for (;;) {
      if (FindFresh(cid, Clock::Get()->NowMicros()) != nullptr) return 0;
      int err = 0;
      if (!AwaitFlight(flights_, cid, &err)) break;
      if (err != 0) return err;
    }
    mine = StartFlight(flights_, cid);
  }
  qarn::ContainerInfo info;
  ParsedInfo p;
  int err = LookupAtQarn(cid, &info);
  if (err == 0 && !Parse(cid, info, &p)) err = kStatusNoMaster;
  MutexLock l(&cidMtx_);
  if (err == 0 && Store(cid, &p, false) == nullptr) err = kStatusNoMaster;
  LandFlight(flights_, cid, mine.get(), err);
  return err;
}

int CidCache::Resolve(uint32_t cid, bool isUpdate, int* err, RpcBinding* const** bindings,
                      int* numBindings) {
  if (cid == 0) {
    *err = EINVAL;
    return -1;
  }
  bool refilled = false;
  int tries = 0;
  for (;;) {
    bool missing = false;
    RpcBinding* failedMaster = nullptr;
    int failedIdx = -1;
    bool noMaster = false;
    {
      MutexLock l(&cidMtx_);
      int64_t now = Clock::Get()->NowMicros();
      CidEntry* e = FindFresh(cid, now);
      if (e == nullptr) {
        missing = true;
      } else {
        int pos = PickServer(*e, isUpdate, now);
        if (pos < 0 && e->noDelete && !isUpdate) {
          // A pinned entry is all there is: try its servers again.
          for (int i = 0; i < e->numServers; i++) servers_.at(e->servers[i]).down = false;
          pos = 0;
        }
        if (pos >= 0) {
          const CidServer& s = servers_.at(e->servers[pos]);
          *err = 0;
          if (bindings != nullptr) {
            *bindings = s.bindings.data();
            *numBindings = static_cast<int>(s.bindings.size());
          }
          return e->servers[pos];
        }
        if (!isUpdate) {
          if (refilled) {
            *err = EAGAIN;
            return -1;
          }
          EraseEntry(cid);
          refilled = true;
          missing = true;
        } else {
          failedIdx = e->master >= 0                 ? e->servers[e->master]
                      : e->failedMaster != kNoServer ? e->failedMaster
                                                     : -1;
          if (failedIdx >= 0) {
            failedMaster = servers_.at(static_cast<uint16_t>(failedIdx)).bindings[0];
          } else {
            noMaster = true;
            EraseEntry(cid);
          }
        }
      }
    }
    if (missing) {
      if (int e = Fill(cid)) {
        *err = e;
        return -1;
      }
      continue;
    }
    // An update without a live master.
    if (!hardMount_ && ++tries >= kSoftTries) {
      *err = noMaster ? kStatusNoMaster : EAGAIN;
      TRACE(Cidcache, Err, "no master for cid %u after %d tries", cid, tries);
      return -1;
    }
    if (failedMaster != nullptr) {
      int r = ReportNodeFailure(cid, failedMaster, failedIdx);
      if (r != 0 && r != EAGAIN) {
        *err = r;
        return -1;
      }
      if (r == EAGAIN) {
        // The master lives after all: look the container up afresh.
        MutexLock l(&cidMtx_);
        EraseEntry(cid);
      }
    }
    QarnRandomMilliBackoff(kRandomBackoffMinMillis, kRandomBackoffMaxMillis);
  }
}

RpcBinding* CidCache::GetBinding(uint32_t cid, bool isUpdate, int* serverId, int* err) {
  RpcBinding* const* bindings = nullptr;
  int n = 0;
  int idx = Resolve(cid, isUpdate, err, &bindings, &n);
  if (idx < 0) return nullptr;
  *serverId = idx;
  return bindings[0];
}

RpcBinding* const* CidCache::GetAllBindings(uint32_t cid, bool isUpdate, int* numBindings,
                                            int* err) {
  RpcBinding* const* bindings = nullptr;
  *numBindings = 0;
  if (Resolve(cid, isUpdate, err, &bindings, numBindings) < 0) return nullptr;
  return bindings;
}

// ---- Failures ----

void CidCache::RemoveEntryForCid(uint32_t cid) {
  MutexLock l(&cidMtx_);
  CidEntry* e = entries_.Find(cid);
  if (e != nullptr && e->noDelete) return;
  // The volume names go even when the container itself is not cached (it
  // expired, or was never looked up): they may name a root that moved.
  EraseEntry(cid);
  for (auto v = volumes_.begin(); v != volumes_.end();) {
    v = v->second.rootCid == cid ? volumes_.erase(v) : std::next(v);
  }
}

void CidCache::RemoveServer(uint32_t cid, RpcBinding* binding, bool isUpdate, int serverId) {
  MutexLock l(&cidMtx_);
  int idx = ServerIndex(binding, serverId);
  if (idx < 0) return;
  int64_t now = Clock::Get()->NowMicros();
  CidServer& s = servers_.at(static_cast<uint16_t>(idx));
  if (!s.down) {
    s.down = true;
    s.downMicros = now;
    TRACE(Cidcache, Info, "server %u.%u.%u.%u:%u marked down", s.ip >> 24, (s.ip >> 16) & 0xFF,
          (s.ip >> 8) & 0xFF, s.ip & 0xFF, unsigned{s.port});
  }
  CidEntry* e = Lookup(cid);
  if (e == nullptr || e->noDelete) return;
  int pos = PositionOf(*e, idx);
  if (pos >= 0) {
    auto cold = cold_.find(cid);
    for (int i = pos; i + 1 < e->numServers; i++) {
      e->servers[i] = e->servers[i + 1];
      if (cold != cold_.end()) cold->second.enodevMicros[i] = cold->second.enodevMicros[i + 1];
    }
    unsigned below = e->enodevMask & ((1u << pos) - 1);
    e->enodevMask = static_cast<uint8_t>(below | ((unsigned{e->enodevMask} >> (pos + 1)) << pos));
    e->numServers--;
    if (e->master == pos) {
      e->master = -1;
      e->failedMaster = static_cast<uint16_t>(idx);
    } else if (e->master > pos) {
      e->master--;
    }
  }
  // An entry that lost its master stays for the next update, which reports
  // the failure and so learns the new master.
  if (isUpdate && e->failedMaster != kNoServer) return;
  if (PickServer(*e, isUpdate, now) < 0) EraseEntry(cid);
}

void CidCache::HandleEnodevForCid(uint32_t cid, RpcBinding* binding, bool isUpdate, int serverId) {
  MutexLock l(&cidMtx_);
  CidEntry* e = Lookup(cid);
  if (e == nullptr) return;
  int pos = PositionOf(*e, ServerIndex(binding, serverId));
  if (pos < 0) return;
  int64_t now = Clock::Get()->NowMicros();
  cold_[cid].enodevMicros[pos] = now;
  e->enodevMask = static_cast<uint8_t>(e->enodevMask | (1u << pos));
  // A master that no longer holds the container, or no server left to
  // read from: the location is out of date.
  if ((isUpdate && pos == e->master) || PickServer(*e, false, now) < 0) EraseEntry(cid);
}

int CidCache::ReportNodeFailure(uint32_t cid, RpcBinding* binding, int serverId) {
  uint32_t ip = 0;
  uint16_t port = 0;
  int idx = -1;
  {
    MutexLock l(&cidMtx_);
    idx = ServerIndex(binding, serverId);
    if (idx >= 0) {
      ip = servers_.at(static_cast<uint16_t>(idx)).ip;
      port = servers_.at(static_cast<uint16_t>(idx)).port;
    }
  }
  if (idx < 0 && binding != nullptr) {
    ip = binding->LowestPeerIp();
    port = binding->port_;
  }
  qarn::ContainerOnFileServerFailRequest req;
  req.set_containerid(static_cast<int32_t>(cid));
  req.mutable_failedserver()->set_host(static_cast<int32_t>(ip));
  req.mutable_failedserver()->set_port(port);
  qarn::ContainerOnFileServerFailResponse resp;
  int err = Send(qarn::ContainerOnFileServerFailProc, req, &resp);
  if (err != 0) {
    TRACE(Cidcache, Err, "ContainerOnFileServerFail failed %s(%d), cid %u", STRERROR(err), err,
          cid);
    // Waiting helps when no server answered, not when the client lacks a
    // valid ticket.
    return err == kErrNoTicket || err == kErrInvalidTicket ? err : ECONNRESET;
  }
  int status = ServerStatus(resp.status());
  if (status == 0) {
    if (resp.has_container()) AddContainerInfo(cid, resp.container(), true, false, nullptr, true);
    return 0;
  }
  if (status == EAGAIN && idx >= 0) {
    MutexLock l(&cidMtx_);
    servers_.at(static_cast<uint16_t>(idx)).down = false;
  }
  TRACE(Cidcache, Debug, "ContainerOnFileServerFail of cid %u answered %d", cid, status);
  return status;
}

// ---- Questions ----

int CidCache::ValidNumFileServers(uint32_t cid) {
  MutexLock l(&cidMtx_);
  CidEntry* e = Lookup(cid);
  if (e == nullptr) return 0;
  int64_t now = Clock::Get()->NowMicros();
  int n = 0;
  for (int i = 0; i < e->numServers; i++) n += Usable(*e, i, now) ? 1 : 0;
  return n;
}

bool CidCache::IsServerAlive(int serverIdx) {
  MutexLock l(&cidMtx_);
  return servers_.valid(serverIdx) && !servers_.at(static_cast<uint16_t>(serverIdx)).down;
}

bool CidCache::IsSnapOrMirror(uint32_t cid) {
  MutexLock l(&cidMtx_);
  CidEntry* e = Lookup(cid);
  return e != nullptr && (e->isSnapshot || e->isMirror);
}

int CidCache::GetHostsPortsForCid(uint32_t cid, std::vector<char*>* hostnames,
                                  std::vector<uint16_t>* ports, const char** master,
                                  uint16_t* masterPort) {
  if (cid == 0) return -EINVAL;
  if (int err = Fill(cid)) return -err;
  MutexLock l(&cidMtx_);
  CidEntry* e = Lookup(cid);
  if (e == nullptr) return -EAGAIN;
  if (hostnames != nullptr && ports != nullptr) {
    for (int i = 0; i < e->numServers; i++) {
      const CidServer& s = servers_.at(e->servers[i]);
      if (s.hostname.empty()) continue;
      char* copy = strdup(s.hostname.c_str());
      if (copy == nullptr) {
        TRACE(Cidcache, Err, "Failed to allocate hostname %s for cid %llu", s.hostname.c_str(),
              static_cast<unsigned long long>(cid));
        break;
      }
      hostnames->push_back(copy);
      ports->push_back(s.port);
    }
  }
  if (e->master >= 0) {
    const CidServer& m = servers_.at(e->servers[e->master]);
    if (master != nullptr) *master = m.hostname.c_str();
    if (masterPort != nullptr) *masterPort = m.port;
  }
  return 0;
}

int CidCache::GetIpPortsForCid(uint32_t cid, std::vector<uint64_t>* addresses) {
  if (cid == 0) return -EINVAL;
  if (int err = Fill(cid)) return -err;
  MutexLock l(&cidMtx_);
  CidEntry* e = Lookup(cid);
  if (e == nullptr) return -EAGAIN;
  for (int i = 0; i < e->numServers; i++) {
    const CidServer& s = servers_.at(e->servers[i]);
    addresses->push_back(PackEndpoint(s.ip, s.port));
  }
  return 0;
}

}  // namespace tyrn::fs
