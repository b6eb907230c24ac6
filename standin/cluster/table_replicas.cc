// Replication state in the stand-in's table store: replicas, upstream
// sources, what each container reports, and the gateways of clusters.
#include <algorithm>
#include <cerrno>

#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

namespace {

// A description names its table by cluster and path, both required.
template <class Desc>
bool Named(const Desc& d) {
  return !d.clustername().empty() && d.clustername().size() <= TableStore::kMaxName &&
         !d.tablepath().empty() && d.tablepath().size() <= TableStore::kMaxPath;
}

template <class Desc>
typename std::vector<Desc>::iterator FindDesc(std::vector<Desc>& v, const std::string& cluster,
                                              const std::string& path) {
  return std::find_if(v.begin(), v.end(), [&](const Desc& d) {
    return d.clustername() == cluster && d.tablepath() == path;
  });
}

// Adds a description with the next index of its list.
template <class Desc>
int AddNamed(std::vector<Desc>& list, uint32_t* nextIdx, size_t max, const Desc& d) {
  if (!Named(d)) return EINVAL;
  if (FindDesc(list, d.clustername(), d.tablepath()) != list.end()) return EEXIST;
  if (list.size() >= max) return E2BIG;
  list.push_back(d);
  list.back().set_idx((*nextIdx)++);
  return 0;
}

template <class Desc>
int RemoveNamed(std::vector<Desc>& list, const Desc& d) {
  if (!Named(d)) return EINVAL;
  auto it = FindDesc(list, d.clustername(), d.tablepath());
  if (it == list.end()) return ENOENT;
  list.erase(it);
  return 0;
}

}  // namespace

int TableStore::AddReplica(const Caller& c, const FidMsg& table, const TableReplicaDesc& d,
                           uint64_t* version) {
  return ChangeSchema(
      c, table, [&](Table& t) { return AddNamed(t.replicas, &t.nextReplicaIdx, kMaxReplicas, d); },
      version);
}

int TableStore::EditReplica(const Caller& c, const TableReplicaEditRequest& in, uint64_t* version) {
  // The client always says whether the edit may open every family.
  if (in.replicaclustername().empty() || in.replicatablepath().empty() || !in.has_replica() ||
      !in.has_allowallcfs()) {
    return EINVAL;
  }
  return ChangeSchema(
      c, in.tablefid(),
      [&](Table& t) {
        auto it = FindDesc(t.replicas, in.replicaclustername(), in.replicatablepath());
        if (it == t.replicas.end()) return ENOENT;
        TableReplicaDesc d = in.replica();
        if (!d.has_clustername()) d.set_clustername(it->clustername());
        if (!d.has_tablepath()) d.set_tablepath(it->tablepath());
        if (!Named(d)) return EINVAL;
        auto clash = FindDesc(t.replicas, d.clustername(), d.tablepath());
        if (clash != t.replicas.end() && clash != it) return EEXIST;
        d.set_idx(it->idx());
        if (in.allowallcfs()) d.clear_qualifiers();
        *it = std::move(d);
        return 0;
      },
      version);
}

int TableStore::RemoveReplica(const Caller& c, const FidMsg& table, const TableReplicaDesc& d) {
  return ChangeSchema(c, table, [&](Table& t) { return RemoveNamed(t.replicas, d); });
}

int TableStore::ListReplicas(const Caller& c, const FidMsg& table, bool wantStats,
                             TableReplicaListResponse* out) {
  return OnTable(c, table, Need::kRead, [&](Table& t) {
    for (const auto& r : t.replicas) *out->add_replicas() = r;
    if (wantStats) {
      for (const auto& s : t.records[t.fid.cid()]) *out->add_replicastatus() = s;
    }
    return 0;
  });
}

int TableStore::ReplicaStats(const Caller& c, const FidMsg& table, uint32_t cid,
                             TableActivity* out) {
  auto v = locations_->VolumeOfCid(table.cid());
  bool ofVolume = v && std::find(v->cids.begin(), v->cids.end(), cid) != v->cids.end();
  return OnTable(c, table, Need::kRead, [&](Table& t) {
    if (!ofVolume) return EINVAL;
    out->set_cid(cid);
    *out->mutable_tablefid() = t.fid;
    for (const auto& s : t.records[cid]) *out->add_replicas() = s;
    return 0;
  });
}

int TableStore::AddUpstream(const Caller& c, const FidMsg& table, const TableUpstreamDesc& d,
                            uint64_t* version) {
  return ChangeSchema(
      c, table,
      [&](Table& t) { return AddNamed(t.upstreams, &t.nextUpstreamIdx, kMaxUpstreams, d); },
      version);
}

int TableStore::RemoveUpstream(const Caller& c, const FidMsg& table, const TableUpstreamDesc& d) {
  return ChangeSchema(c, table, [&](Table& t) { return RemoveNamed(t.upstreams, d); });
}

int TableStore::ListUpstreams(const Caller& c, const FidMsg& table,
                              TableUpstreamListResponse* out) {
  return OnTable(c, table, Need::kRead, [&](Table& t) {
    for (const auto& u : t.upstreams) *out->add_upstreams() = u;
    return 0;
  });
}

int TableStore::Gateways(const std::string& cluster, GatewayLookupResponse* out) {
  MutexLock l(&mu_);
  auto it = gateways_.find(cluster);
  if (it == gateways_.end()) return ENOENT;
  for (const auto& g : it->second.first) *out->add_ipports() = g;
  out->set_source(it->second.second);
  return 0;
}

// ---- Test controls ----

std::vector<TableReplicaDesc> TableStore::Replicas(const FidMsg& table) {
  MutexLock l(&mu_);
  auto it = tables_.find(KeyOf(table));
  return it == tables_.end() ? std::vector<TableReplicaDesc>{} : it->second.replicas;
}

std::vector<TableUpstreamDesc> TableStore::Upstreams(const FidMsg& table) {
  MutexLock l(&mu_);
  auto it = tables_.find(KeyOf(table));
  return it == tables_.end() ? std::vector<TableUpstreamDesc>{} : it->second.upstreams;
}

bool TableStore::SetReplicaRecords(const FidMsg& table, uint32_t cid,
                                   std::vector<TableReplicaStatus> records) {
  MutexLock l(&mu_);
  auto it = tables_.find(KeyOf(table));
  if (it == tables_.end()) return false;
  it->second.records[cid] = std::move(records);
  return true;
}

void TableStore::SetGateways(const std::string& cluster, std::vector<IPPort> gateways,
                             GatewayLookupSource source) {
  MutexLock l(&mu_);
  gateways_[cluster] = {std::move(gateways), source};
}

}  // namespace tyrn::fs::standin
