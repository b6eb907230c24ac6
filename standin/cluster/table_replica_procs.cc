// Replication on the stand-in's table servers: replicas, upstream sources,
// per-container statistics and gateway lookups (procedures 60 to 62, 64,
// 65, 68 to 70 and 110).
#include <cerrno>

#include "standin/cluster/table_serve.h"

namespace tyrn::fs::standin {

namespace {

// Adds a replica or upstream source; the new schema version goes back.
template <class In, class Out, class Desc,
          int (TableStore::*kAdd)(const Caller&, const FidMsg&, const Desc&, uint64_t*)>
int32_t Add(const TableServer& s, const Caller& c, const In& in, Out* out) {
  uint64_t version = 0;
  int err = (s.tables->*kAdd)(c, in.tablefid(), in.desc(), &version);
  if (err == 0) out->set_schemavn(version);
  return err;
}

template <class In, class Out, class Desc,
          int (TableStore::*kRemove)(const Caller&, const FidMsg&, const Desc&)>
int32_t Remove(const TableServer& s, const Caller& c, const In& in, Out*) {
  return (s.tables->*kRemove)(c, in.tablefid(), in.desc());
}

int32_t EditReplica(const TableServer& s, const Caller& c, const TableReplicaEditRequest& in,
                    TableReplicaEditResponse* out) {
  uint64_t version = 0;
  int err = s.tables->EditReplica(c, in, &version);
  if (err == 0) out->set_schemavn(version);
  return err;
}

int32_t ListReplicas(const TableServer& s, const Caller& c, const TableReplicaListRequest& in,
                     TableReplicaListResponse* out) {
  return s.tables->ListReplicas(c, in.tablefid(), in.wantstats(), out);
}

int32_t ReplicaStats(const TableServer& s, const Caller& c, const TableReplicaStatsRequest& in,
                     TableReplicaStatsResponse* out) {
  if (!in.has_tablefid()) return EINVAL;
  TableActivity report;
  int err = s.tables->ReplicaStats(c, in.tablefid(), in.cid(), &report);
  if (err == 0) *out->mutable_treport() = report;
  return err;
}

int32_t ListUpstreams(const TableServer& s, const Caller& c, const TableUpstreamListRequest& in,
                      TableUpstreamListResponse* out) {
  return s.tables->ListUpstreams(c, in.tablefid(), out);
}

int32_t Gateways(const TableServer& s, const Caller&, const GatewayLookupRequest& in,
                 GatewayLookupResponse* out) {
  // The client always says whether the gateways may come from a cache.
  if (in.clustername().empty() || in.clustername().size() > TableStore::kMaxName ||
      !in.has_skipcache()) {
    return EINVAL;
  }
  return s.tables->Gateways(in.clustername(), out);
}

}  // namespace

void ServeTableReplication(Node& node, const TableServer& s) {
  ServeTable<TableReplicaAddRequest, TableReplicaAddResponse>(
      node, TableReplicaAddProc, s, Access::kChange, ByTableFid<TableReplicaAddRequest>,
      Add<TableReplicaAddRequest, TableReplicaAddResponse, TableReplicaDesc,
          &TableStore::AddReplica>);
  ServeTable<TableReplicaEditRequest, TableReplicaEditResponse>(
      node, TableReplicaEditProc, s, Access::kChange, ByTableFid<TableReplicaEditRequest>,
      EditReplica);
  ServeTable<TableReplicaRemoveRequest, TableReplicaRemoveResponse>(
      node, TableReplicaRemoveProc, s, Access::kChange, ByTableFid<TableReplicaRemoveRequest>,
      Remove<TableReplicaRemoveRequest, TableReplicaRemoveResponse, TableReplicaDesc,
             &TableStore::RemoveReplica>);
  ServeTable<TableReplicaListRequest, TableReplicaListResponse>(
      node, TableReplicaListProc, s, Access::kRead, ByTableFid<TableReplicaListRequest>,
      ListReplicas);
  // Sent to a server of the container it asks about, not the table's.
  ServeTable<TableReplicaStatsRequest, TableReplicaStatsResponse>(
      node, TableReplicaStatsProc, s, Access::kRead,
      [](const TableReplicaStatsRequest& in, uint32_t* cid) {
        *cid = in.cid();
        return in.has_cid();
      },
      ReplicaStats);
  ServeTable<TableUpstreamAddRequest, TableUpstreamAddResponse>(
      node, TableUpstreamAddProc, s, Access::kChange, ByTableFid<TableUpstreamAddRequest>,
      Add<TableUpstreamAddRequest, TableUpstreamAddResponse, TableUpstreamDesc,
          &TableStore::AddUpstream>);
  ServeTable<TableUpstreamRemoveRequest, TableUpstreamRemoveResponse>(
      node, TableUpstreamRemoveProc, s, Access::kChange, ByTableFid<TableUpstreamRemoveRequest>,
      Remove<TableUpstreamRemoveRequest, TableUpstreamRemoveResponse, TableUpstreamDesc,
             &TableStore::RemoveUpstream>);
  ServeTable<TableUpstreamListRequest, TableUpstreamListResponse>(
      node, TableUpstreamListProc, s, Access::kRead, ByTableFid<TableUpstreamListRequest>,
      ListUpstreams);
  ServeTable<GatewayLookupRequest, GatewayLookupResponse>(
      node, GatewayLookupProc, s, Access::kAnyNode,
      [](const GatewayLookupRequest&, uint32_t* cid) {
        *cid = 0;
        return true;
      },
      Gateways);
}

}  // namespace tyrn::fs::standin
