// The client's own requests to the container-location server, through the
// cache's gateway request path (which moves between the servers and backs
// off by itself), and seeding the cache with known servers.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/qarn.pb.h"
#include "fs/proto/security.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

// The range of snapshot container ids (the cluster defaults): above the
// first, up to the second.
constexpr uint32_t kSnapContainerMin = 256000048;
constexpr int64_t kSnapContainerMax = 2147483600;
constexpr int kBadArgument = EINVAL;
constexpr int kNotFound = ENOENT;

}  // namespace

int FenClient::ZORTGwSendReqToQARN(uint16_t qarnProcId, const google::protobuf::MessageLite* req,
                                   google::protobuf::MessageLite* resp, bool needsMaster) {
  return cidCache_.ZORTGwSendReqToQARN(qarnProcId, req, resp, needsMaster);
}

int FenClient::getContainerInfo(uint32_t* cidList, uint32_t cidLen,
                                qarn::ContainerLookupResponse* resp) {
  return cidCache_.getContainerInfo(cidList, cidLen, resp);
}

void FenClient::AddIpsToCache(int cid, uint64_t* ipPorts, int numIps) {
  if (numIps <= 0 || ipPorts == nullptr) return;
  std::vector<uint32_t> ips(static_cast<size_t>(numIps));
  std::vector<uint16_t> ports(static_cast<size_t>(numIps));
  for (int i = 0; i < numIps; i++) {
    ips[static_cast<size_t>(i)] = static_cast<uint32_t>(ipPorts[i] >> 32);
    ports[static_cast<size_t>(i)] = static_cast<uint16_t>(ipPorts[i] & 0xFFFF);
  }
  cidCache_.AddEntriesForCid(static_cast<uint32_t>(cid), numIps, ips.data(), ports.data(), 0);
}

uint32_t FenClient::GetRWContainerId(uint32_t cid, int* errp) {
  TRACE(Client, Debug, "Enter GetRWContainerId, cid: %d", static_cast<int>(cid));
  uint32_t rwCid = cid;
  int err = 0;
  if (cid > kSnapContainerMin && static_cast<int64_t>(cid) <= kSnapContainerMax) {
    qarn::ContainerLookupRequest req;
    req.add_containerid(static_cast<int32_t>(cid));
    // Sent even when the credentials could not be filled.
    AddCredentials(req.mutable_creds(), nullptr, nullptr);
    qarn::ContainerLookupResponse resp;
    err = ZORTGwSendReqToQARN(qarn::ContainerLookupProc, &req, &resp, false);
    if (err == 0) err = ServerStatus(resp.status());
    rwCid = 0;
    if (err != 0) {
      TRACE(Client, Err, "ContainerLookupProc failed with err %d, cid: %u", err, cid);
    } else if (resp.containers_size() > 0 && resp.containers(0).has_rwcontainerid()) {
      rwCid = static_cast<uint32_t>(resp.containers(0).rwcontainerid());
    } else {
      err = kNotFound;
    }
  }
  TRACE(Client, Debug, "Exit GetRWContainerId, cid: %u, rwCid: %u, err: %d", cid, rwCid, err);
  if (errp != nullptr) *errp = err;
  return rwCid;
}

int FenClient::GetContainerList(int volId, int* cntrs, int* numCntrs, int* startContainerId,
                                bool* hasMoreContainers) {
  TRACE(Client, Debug, "GetContainerList, volId: %d", volId);
  if (cntrs == nullptr || numCntrs == nullptr || *numCntrs <= 0 || startContainerId == nullptr ||
      hasMoreContainers == nullptr) {
    return kBadArgument;
  }
  qarn::VolumeContainersMapRequest req;
  req.set_volumeid(volId);
  req.set_startcontainerid(*startContainerId);
  req.set_numcontainers(*numCntrs);
  qarn::VolumeContainersMapResponse resp;
  int err = ZORTGwSendReqToQARN(qarn::VolumeContainersMapProc, &req, &resp, false);
  if (err != 0) return err;
  if (resp.status() != 0) return ServerStatus(resp.status());
  // A server may list more than was asked for: only what the caller's array
  // holds is taken, and the next page starts after the last one taken.
  int n = std::min(resp.containers_size(), *numCntrs);
  for (int i = 0; i < n; i++) cntrs[i] = resp.containers(i).containerid();
  if (n > 0) *startContainerId = cntrs[n - 1] + 1;
  *numCntrs = n;
  *hasMoreContainers = resp.hasmorecontainers() || resp.containers_size() > n;
  TRACE(Client, Debug,
        "GetContainerList, volId: %d, numCntrs: %d, startContainerId: %d, hasMoreContainers: %d",
        volId, *numCntrs, *startContainerId, static_cast<int>(*hasMoreContainers));
  return 0;
}

int FenClient::SendGWJobStatusToQARN(int64_t gatewayId, int volId, int op, int taskState,
                                     int taskStatus) {
  TRACE(Client, Debug, "SendGWJobStatusToQARN, volId: %d, op: %d, taskState: %d status %d", volId,
        op, taskState, taskStatus);
  if (!qarn::VolumeTierOp_IsValid(op)) return kBadArgument;
  qarn::UpdateTaskStatusRequest req;
  auto tierOp = static_cast<qarn::VolumeTierOp>(op);
  req.set_op(tierOp);
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  if (tierOp == qarn::COMPACTION) {
    qarn::CompactionTask* t = req.mutable_ctask();
    t->set_gatewayid(static_cast<uint64_t>(gatewayId));
    t->set_volid(static_cast<uint32_t>(volId));
    t->set_state(taskState);
    t->set_status(taskStatus);
  } else {
    qarn::OffloadTask* t = req.mutable_otask();
    t->set_gatewayid(static_cast<uint64_t>(gatewayId));
    t->set_volid(static_cast<uint32_t>(volId));
    t->set_op(tierOp);
    t->set_state(taskState);
    t->set_status(taskStatus);
  }
  qarn::UpdateTaskStatusResponse resp;
  err = ZORTGwSendReqToQARN(qarn::UpdateTaskStatusProc, &req, &resp, true);
  return err != 0 ? err : ServerStatus(resp.status());
}

}  // namespace tyrn::fs
