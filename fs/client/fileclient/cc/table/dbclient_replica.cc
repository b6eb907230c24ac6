// Replication: the replicas and upstreams of a table, its replication
// statistics gathered from every container of its volume, the schema
// refresh broadcast to every tablet, and the lookup of the gateways that
// serve a destination cluster.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/caller_jobs.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/table_activity_merge.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/qarn.pb.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// The most replicas or upstreams a table may have, as servers enforce it.
constexpr ll kMaxReplicas = 64;

// One administration request on the container of `fid`, master first;
// a credentials error ends it unsent.
template <class Request, class Response>
int AdminCall(FenClient* c, DBProg proc, const char* procName, Request* req, Response* resp,
              const FidMsg& fid, bool masterlessSucceeds = false) {
  int err = c->AddCredentials(req->mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  TableCall call(proc, procName, BindingMode::kMasterFirst, fid, *req, resp);
  call.masterlessSucceeds = masterlessSucceeds;
  return call.Send(c);
}

// The traces of one replica or upstream request; each takes the table fid
// but the failure text, which takes the error text and the error.
struct AdminTraces {
  const char* enter;
  const char* exit;
  const char* success;
  const char* failure;
};

// An administration request on the table's container with its Enter,
// success or failure, and Exit traces. `onSuccess` runs before the Exit
// trace; `mapFailure` may replace the failure (and its trace): it returns
// the result, or 0 to keep the ordinary failure trace and result.
template <class Request, class Response, class OnSuccess, class MapFailure>
int TracedAdminCall(FenClient* c, const AdminTraces& tr, DBProg proc, const char* procName,
                    const FidMsg& tFid, Request* req, Response* resp, OnSuccess onSuccess,
                    MapFailure mapFailure) {
  const FidNums t(tFid);
  TRACE(Client, Debug, tr.enter, t.cid, t.cinum, t.uniq);
  *req->mutable_tablefid() = tFid;
  int err = AdminCall(c, proc, procName, req, resp, tFid);
  if (err == 0) {
    TRACE(Client, Debug, tr.success);
    err = onSuccess();
  } else if (int mapped = mapFailure(err); mapped != 0) {
    err = mapped;
  } else {
    TRACE(Client, Err, tr.failure, STRERROR(std::abs(err)), static_cast<ll>(err));
  }
  TRACE(Client, Debug, tr.exit, t.cid, t.cinum, t.uniq);
  return err;
}

int NoMapping(int) { return 0; }
int NoStep() { return 0; }

// The success step of a change that gives the table a new schema version:
// the version into *retVN when asked.
template <class Response>
auto StoreVersion(const Response& resp, uint64_t* retVN) {
  return [&resp, retVN] {
    if (retVN != nullptr) *retVN = resp.schemavn();
    return 0;
  };
}

// E2BIG, the table has the most it may have, becomes EINVAL, traced with
// `text` and the maximum.
auto TooMany(const char* text) {
  return [text](int err) {
    if (err != E2BIG) return 0;
    TRACE(Client, Err, text, kMaxReplicas);
    return EINVAL;
  };
}

// ---- Statistics of one container, as a job ----

struct TableReplicationStatsOnCidWA : CallerJob {
  TableReplicationStatsOnCidWA(FenClient* c, const FidMsg* t, uint32_t id)
      : client(c), tFid(t), cid(id) {}
  FenClient* client;
  const FidMsg* tFid;  // the gatherer's caller's
  uint32_t cid;
  int err = 0;
  TableActivity treport;
};

void TableReplicationStatsOnCidCB(JNIEnv* /*env*/, void* arg, int /*err*/) {
  auto* wa = static_cast<TableReplicationStatsOnCidWA*>(arg);
  CallerIdentity::Scope as(wa->caller);
  wa->err = wa->client->GetTableReplicationStatsOnCid(*wa->tFid, wa->cid, &wa->treport);
}

// Whether a page that promises more containers leads on: it must hold
// some, and the next page must start past the one just asked for.
bool PageLeadsOn(const qarn::VolumeContainersMapResponse& page, uint32_t startCid,
                 uint32_t* nextCid) {
  if (page.containers_size() == 0) return false;
  const uint64_t next =
      uint64_t{static_cast<uint32_t>(page.containers(page.containers_size() - 1).containerid())} +
      1;
  if (next <= startCid || next > UINT32_MAX) return false;
  *nextCid = static_cast<uint32_t>(next);
  return true;
}

}  // namespace

// ---- Replicas and upstreams ----

int FenClient::ListTableReplicas(const FidMsg& tFid, bool wantStats, bool refreshNow,
                                 TableReplicaListResponse* listResp) {
  static constexpr AdminTraces kTraces{"-- Enter ListTableReplicas -- table %llu.%llu.%llu",
                                       "-- Exit ListTableReplicas table %llu.%llu.%llu",
                                       "TableReplicaList: success",
                                       "ListTableReplicas failed, error %s(%lld)"};
  TableReplicaListRequest req;
  // Fresh statistics are gathered here; the server need not send its own.
  if (wantStats && !refreshNow) req.set_wantstats(true);
  return TracedAdminCall(
      this, kTraces, TableReplicaListProc, "TableReplicaListProc", tFid, &req, listResp,
      [&] {
        if (!wantStats || !refreshNow) return 0;
        TableActivity gathered;
        int err = GetTableReplicationStats(tFid, &gathered);
        if (err != 0) {
          TRACE(Client, Err, "GetTableReplicationStats failed, error %s(%lld)",
                STRERROR(std::abs(err)), static_cast<ll>(err));
          return err;
        }
        listResp->clear_replicastatus();
        for (const TableReplicaStatus& r : gathered.replicas()) *listResp->add_replicastatus() = r;
        return 0;
      },
      NoMapping);
}

int FenClient::AddTableReplica(const FidMsg& tFid, const TableReplicaDesc& desc, uint64_t* retVN) {
  static constexpr AdminTraces kTraces{"-- Enter AddTableReplica -- table %llu.%llu.%llu",
                                       "-- Exit AddTableReplica table %llu.%llu.%llu",
                                       "AddTableReplica: success",
                                       "AddTableReplica failed, error %s(%lld)"};
  TableReplicaAddRequest req;
  *req.mutable_desc() = desc;
  TableReplicaAddResponse resp;
  return TracedAdminCall(this, kTraces, TableReplicaAddProc, "TableReplicaAddProc", tFid, &req,
                         &resp, StoreVersion(resp, retVN),
                         TooMany("AddTableReplica failed, number of replicas exceeds the maximum "
                                 "supported value (%lld)."));
}

int FenClient::EditTableReplica(const FidMsg& tFid, const char* cname, const char* rpath,
                                bool allowAllCfs, const TableReplicaDesc& desc, uint64_t* retVN) {
  static constexpr AdminTraces kTraces{"-- Enter EditTableReplica -- table %llu.%llu.%llu",
                                       "-- Exit EditTableReplica table %llu.%llu.%llu",
                                       "EditTableReplica: success",
                                       "EditTableReplica failed, error %s(%lld)"};
  TableReplicaEditRequest req;
  req.set_replicaclustername(cname);
  req.set_replicatablepath(rpath);
  *req.mutable_replica() = desc;
  req.set_allowallcfs(allowAllCfs);
  TableReplicaEditResponse resp;
  return TracedAdminCall(this, kTraces, TableReplicaEditProc, "TableReplicaEditProc", tFid, &req,
                         &resp, StoreVersion(resp, retVN), NoMapping);
}

int FenClient::RemoveTableReplica(const FidMsg& tFid, const TableReplicaDesc& desc) {
  static constexpr AdminTraces kTraces{"-- Enter RemoveTableReplica -- table %llu.%llu.%llu",
                                       "-- Exit RemoveTableReplica table %llu.%llu.%llu",
                                       "RemoveTableReplica success",
                                       "RemoveTableReplica failed, error %s(%lld)"};
  TableReplicaRemoveRequest req;
  *req.mutable_desc() = desc;
  TableReplicaRemoveResponse resp;
  return TracedAdminCall(this, kTraces, TableReplicaRemoveProc, "TableReplicaRemoveProc", tFid,
                         &req, &resp, NoStep, NoMapping);
}

int FenClient::AddTableUpstream(const FidMsg& tFid, const TableUpstreamDesc& desc,
                                uint64_t* retVN) {
  static constexpr AdminTraces kTraces{"-- Enter AddTableUpstream -- table %llu.%llu.%llu",
                                       "-- Exit AddTableUpstream table %llu.%llu.%llu",
                                       "AddTableUpstream: success",
                                       "AddTableUpstream failed, error %s(%lld)"};
  TableUpstreamAddRequest req;
  *req.mutable_desc() = desc;
  TableUpstreamAddResponse resp;
  return TracedAdminCall(this, kTraces, TableUpstreamAddProc, "TableUpstreamAddProc", tFid, &req,
                         &resp, StoreVersion(resp, retVN),
                         TooMany("AddTableUpstream failed, number of upstreams exceeds the maximum "
                                 "supported value (%lld)."));
}

int FenClient::RemoveTableUpstream(const FidMsg& tFid, const TableUpstreamDesc& desc) {
  static constexpr AdminTraces kTraces{"-- Enter RemoveTableUpstream -- table %llu.%llu.%llu",
                                       "-- Exit RemoveTableUpstream table %llu.%llu.%llu",
                                       "RemoveTableUpstream success",
                                       "RemoveTableUpstream failed, error %s(%lld)"};
  TableUpstreamRemoveRequest req;
  *req.mutable_desc() = desc;
  TableUpstreamRemoveResponse resp;
  return TracedAdminCall(this, kTraces, TableUpstreamRemoveProc, "TableUpstreamRemoveProc", tFid,
                         &req, &resp, NoStep, NoMapping);
}

int FenClient::ListTableUpstreams(const FidMsg& tFid, TableUpstreamListResponse* listResp) {
  static constexpr AdminTraces kTraces{"-- Enter ListTableUpstreams -- table %llu.%llu.%llu",
                                       "-- Exit ListTableUpstreams table %llu.%llu.%llu",
                                       "TableUpstreamList: success",
                                       "ListTableUpstreams failed, error %s(%lld)"};
  TableUpstreamListRequest req;
  return TracedAdminCall(this, kTraces, TableUpstreamListProc, "TableUpstreamListProc", tFid, &req,
                         listResp, NoStep, NoMapping);
}

// ---- Replication statistics ----

int FenClient::GetTableReplicationStatsOnCid(const FidMsg& tFid, uint32_t cid,
                                             TableActivity* treport) {
  const FidNums t(tFid);
  TRACE(Client, Debug, "-- Enter GetTableReplicationStatsOnCid -- table %llu.%llu.%llu cid %llu",
        t.cid, t.cinum, t.uniq, static_cast<ull>(cid));
  TableReplicaStatsRequest req;
  req.set_cid(cid);
  *req.mutable_tablefid() = tFid;
  TableReplicaStatsResponse resp;
  // The request goes to the master of the container asked, not the table's.
  FidMsg cidFid;
  cidFid.set_cid(cid);
  cidFid.set_cinum(0);
  cidFid.set_uniq(0);
  // A snapshot or mirror container without a master reports nothing.
  int err =
      AdminCall(this, TableReplicaStatsProc, "TableReplicaStatsProc", &req, &resp, cidFid, true);
  if (err == 0) {
    TRACE(Client, Debug, "TableReplicaStatsProc: success");
    *treport = resp.treport();
  } else {
    TRACE(Client, Err, "TableReplicaStatsProc failed error %s(%lld) on cid %lld",
          STRERROR(std::abs(err)), static_cast<ll>(err), static_cast<ll>(cid));
  }
  TRACE(Client, Debug, "-- Exit GetTableReplicationStatsOnCid -- table %llu.%llu.%llu cid %llu",
        t.cid, t.cinum, t.uniq, static_cast<ull>(cid));
  return err;
}

int FenClient::GetTableReplicationStats(const FidMsg& tFid, TableActivity* retReport) {
  const FidNums t(tFid);
  TRACE(Client, Debug, "-- Enter GetTableReplicationStats -- table %llu.%llu.%llu", t.cid, t.cinum,
        t.uniq);
  uint32_t startCid = 0;
  int err = 0;
  for (;;) {
    qarn::VolumeContainersMapResponse page;
    err = cidCache_.ListVolumeContainers(tFid.cid(), startCid, &page);
    if (err != 0) break;
    uint32_t nextCid = 0;
    if (page.hasmorecontainers() && !PageLeadsOn(page, startCid, &nextCid)) {
      err = EIO;
      break;
    }
    CallerJobBatch<TableReplicationStatsOnCidWA> batch;
    for (const qarn::ContainerInfo& ci : page.containers()) {
      const auto cid = static_cast<uint32_t>(ci.containerid());
      cidCache_.AddContainerInfo(cid, ci, false, false, nullptr, false);
      if (cid == tFid.cid()) continue;
      batch.Schedule(g_WriteQueue, &TableReplicationStatsOnCidCB,
                     std::make_unique<TableReplicationStatsOnCidWA>(this, &tFid, cid));
    }
    // The first failure in waiting order wins; later reports are dropped.
    batch.Finish([&](const TableReplicationStatsOnCidWA& wa) {
      if (err != 0) return;
      if (wa.err != 0) {
        err = wa.err;
      } else {
        MergeTableActivityReports(wa.treport, retReport);
      }
    });
    if (err != 0 || !page.hasmorecontainers()) break;
    startCid = nextCid;
  }
  TRACE(Client, Debug, "-- Exit GetTableReplicationStats -- table %llu.%llu.%llu", t.cid, t.cinum,
        t.uniq);
  return err;
}

// ---- Replication gateways ----

namespace {

// The fid of `file`, through the path cache as far as it knows the file or
// its parent directory.
int GatewayFileFid(FenClient* c, const char* file, FidMsg* fid) {
  char* trail = nullptr;
  int err;
  if (c->fidCache()->GetFidFromCache(file, fid)) {
    err = c->LookupFid(file, nullptr, &trail, fid, true, nullptr, nullptr);
  } else {
    TRACE(Client, Debug, ">GetGatewayIps: file %s not found in cache", file);
    const char* slash = strrchr(file, '/');
    FidMsg pfid;
    std::string parent;
    if (slash != nullptr) parent.assign(file, slash - file);
    if (parent.size() >= FenClient::kMaxPathLen) {
      err = ENAMETOOLONG;
    } else if (slash != nullptr && c->fidCache()->GetFidFromCache(parent.c_str(), &pfid)) {
      err = c->LookupFid(parent.c_str(), nullptr, &trail, &pfid, true, nullptr, nullptr);
      if (err != 0) {
        TRACE(Client, Debug, "GetGatewayIps failed for file %s, parent LookupFid error %s(%lld)",
              file, STRERROR(err), static_cast<ll>(err));
        free(trail);
        return err;
      }
      err = c->LookupFid(slash + 1, nullptr, &trail, fid, true, &pfid, nullptr);
      if (err == 0) c->fidCache()->CreateFidCacheEntry(file, *fid);
    } else {
      if (slash != nullptr) {
        TRACE(Client, Debug, ">GetGatewayIps: parent dir %s not found in cache", parent.c_str());
      }
      err = c->LookupFid(file, nullptr, &trail, fid, true, nullptr, nullptr);
    }
  }
  free(trail);
  if (err == kErrCrossClusterSymlink) {
    TRACE(Client, Debug, "GetGatewayIps failed for file %s, LookupFid error %s(%lld)", file,
          STRERROR(err), static_cast<ll>(err));
  } else if (err != 0) {
    TRACE(Client, Err, "GetGatewayIps failed for file %s, LookupFid error %s(%lld)", file,
          STRERROR(err), static_cast<ll>(err));
  }
  return err;
}

struct GatewayNoServer {
  const char* file;
  const FidMsg* fid;
};

void TraceGatewayNoServer(const RpcExchange& /*x*/, void* arg) {
  const auto* ns = static_cast<const GatewayNoServer*>(arg);
  const FidNums n(*ns->fid);
  TRACE(Client, Err,
        "GetGatewayIps failed on file %s, no server found for cid %llu fid %llu.%llu.%llu",
        ns->file, n.cid, n.cid, n.cinum, n.uniq);
}

// The reply's gateways as a count of hosts per gateway and every host with
// its gateway's port, in reply order; nothing for a reply without gateways.
int GatewayArrays(const GatewayLookupResponse& resp, uint32_t** hosts, uint32_t* numHosts,
                  uint64_t** ips, uint32_t* numIps) {
  const int n = resp.ipports_size();
  if (n == 0) return 0;
  uint64_t total = 0;
  for (const IPPort& g : resp.ipports()) total += static_cast<uint64_t>(g.hosts_size());
  if (total > UINT32_MAX) return EIO;
  auto counts = std::make_unique<uint32_t[]>(n);
  for (int i = 0; i < n; i++) counts[i] = static_cast<uint32_t>(resp.ipports(i).hosts_size());
  // Gateways that list no host give no address array.
  std::unique_ptr<uint64_t[]> addrs;
  if (total > 0) {
    addrs = std::make_unique<uint64_t[]>(total);
    size_t k = 0;
    for (const IPPort& g : resp.ipports()) {
      for (int32_t h : g.hosts()) {
        addrs[k++] =
            static_cast<uint64_t>(static_cast<uint32_t>(h)) << 32 | static_cast<uint32_t>(g.port());
      }
    }
  }
  *hosts = counts.release();
  *numHosts = static_cast<uint32_t>(n);
  *ips = addrs.release();
  *numIps = static_cast<uint32_t>(total);
  return 0;
}

}  // namespace

int FenClient::GetGatewayIps(const char* dstClusterName, const char* file, bool skipCache,
                             uint32_t** hosts, uint32_t* numHosts, uint64_t** ips, uint32_t* numIps,
                             uint32_t* source) {
  *hosts = nullptr;
  *ips = nullptr;
  *numHosts = 0;
  *numIps = 0;
  TRACE(Client, Debug, ">GetGatewayIps: file %s", file);
  FidMsg fid;
  int err = GatewayFileFid(this, file, &fid);
  if (err != 0) return err;

  GatewayLookupRequest req;
  req.set_clustername(dstClusterName != nullptr ? dstClusterName : clusterName_.c_str());
  req.set_skipcache(skipCache);
  GatewayLookupResponse resp;
  err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err == 0) {
    TableCall call(GatewayLookupProc, "GatewayLookupProc", BindingMode::kMasterFirst, fid, req,
                   &resp);
    // Every try sends, uncounted and untimed; a rejection is one more
    // failure for the reply policy.
    call.askLiveness = false;
    call.countStats = false;
    call.timing = false;
    call.stopOnRejected = false;
    GatewayNoServer ns{file, &fid};
    call.noServerTrace = &TraceGatewayNoServer;
    call.traceArg = &ns;
    err = call.Send(this);
  }
  if (source != nullptr && resp.has_source()) *source = static_cast<uint32_t>(resp.source());
  if (err == 0) err = GatewayArrays(resp, hosts, numHosts, ips, numIps);
  if (err != 0) {
    TRACE(Client, Err, "GetGatewayIps failed to lookup gateway IPs %s(%lld)",
          STRERROR(std::abs(err)), static_cast<ll>(err));
  }
  return err;
}

}  // namespace tyrn::fs
