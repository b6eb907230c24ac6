// The storage-tiering requests: purges of offloaded data and scans of the
// blocks that a chunk still owns on the local tier.
#include <cerrno>
#include <cstdio>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;

}  // namespace

int FenClient::SendTieredDataPurgeReq(uint32_t rwCid, const TieredDataPurgeRequest* req,
                                      uint32_t* staleCids, int maxStaleCids, int* numStaleCids) {
  if (numStaleCids != nullptr) *numStaleCids = 0;
  if (req == nullptr || numStaleCids == nullptr || maxStaleCids < 0 ||
      (staleCids == nullptr && maxStaleCids > 0)) {
    return EINVAL;
  }
  if (req->vcdlists_size() == 0) {
    TRACE(Client, Err, "TieredDataPurgeProc refused: the request names no file");
    return EINVAL;
  }
  const FidMsg& first = req->vcdlists(0).fid();
  FidMsg policyFid;
  policyFid.set_cid(rwCid);
  policyFid.set_cinum(first.cinum());
  policyFid.set_uniq(first.uniq());

  TieredDataPurgeResponse resp;
  RpcExchange x = FileExchange(TieredDataPurgeProc, "TieredDataPurgeProc", req, &resp, &policyFid,
                               BindingMode::kMaster);
  char cidText[16];
  snprintf(cidText, sizeof cidText, "%u", first.cid());
  const ProfileTail tail{"TieredDataPurgeProc for cid", cidText, 0, ""};
  SetProfileTail(&x, &tail);
  int err = SendRpc(&x);
  if (err != 0) TRACE(Client, Err, "TieredDataPurgeProc failed with err %d", err);

  const int n = resp.stalecontainers_size();
  const int kept = n < maxStaleCids ? n : maxStaleCids;
  for (int i = 0; i < kept; i++) staleCids[i] = resp.stalecontainers(i);
  *numStaleCids = kept;
  if (kept < n) {
    TRACE(Client, Err, "TieredDataPurgeProc: %d stale containers, room for %d", n, maxStaleCids);
  }
  if (err != 0) return err;
  if (n > 0) {
    TRACE(Client, Err,
          "TieredDataPurgeProc returned stale containers,  Marking error for current request as "
          "ESTALE");
    return ESTALE;
  }
  return 0;
}

int FenClient::GetOwnedBlockOffsets(const FidMsg& offloadFid,
                                    google::protobuf::RepeatedPtrField<OwnedBlocks>* oBlks,
                                    uint64_t offset, bool forOffload, bool includeAllBlocks,
                                    bool* hasMore, bool* hasVcds) {
  const ull cid = offloadFid.cid(), cinum = offloadFid.cinum(), uniq = offloadFid.uniq();
  TRACE(Client, Debug,
        "GetOwnedBlockOffsets, offloadFid: %llu.%llu.%llu, forOffload: %d, offset: %zu", cid, cinum,
        uniq, static_cast<int>(forOffload), static_cast<size_t>(offset));
  if (oBlks == nullptr || hasMore == nullptr) return EINVAL;
  ScanFileClustersRequest req;
  *req.mutable_fid() = offloadFid;
  if (int err = AddCredentials(req.mutable_creds(), nullptr, nullptr)) return err;
  req.set_offset(offset);
  req.set_foroffload(forOffload);
  req.set_forrecall(!forOffload);
  req.set_includeallblocks(includeAllBlocks);

  ScanFileClustersResponse resp;
  RpcExchange x = FileExchange(FileClusterScanProc, "FileClusterScanProc", &req, &resp, &offloadFid,
                               BindingMode::kReplica);
  char fidText[64];
  snprintf(fidText, sizeof fidText, "%llu.%llu.%llu", cid, cinum, uniq);
  const ProfileTail tail{"FileClusterScanProc for fid", fidText, 0, ""};
  SetProfileTail(&x, &tail);
  int err = SendRpc(&x);
  if (err != 0) {
    TRACE(Client, Err, "GetOwnedBlockOffsets failed with err %d for fid %llu.%llu.%llu", err, cid,
          cinum, uniq);
    return err;
  }
  for (const OwnedBlocks& b : resp.ownedblocks()) *oBlks->Add() = b;
  *hasMore = resp.hasmore();
  if (hasVcds != nullptr) *hasVcds = resp.hasvcds();
  TRACE(Client, Debug,
        "GetOwnedBlockOffsets, offloadFid: %llu.%llu.%llu, forOffload: %d, offset: %zu, "
        "ownedblock count: %d, hasMore: %d",
        cid, cinum, uniq, static_cast<int>(forOffload), static_cast<size_t>(offset),
        resp.ownedblocks_size(), static_cast<int>(resp.hasmore()));
  return 0;
}

int FenClient::completelyOffloaded(const FidMsg& fid, bool* offloaded, bool* hasVcd) {
  if (offloaded == nullptr) return EINVAL;
  *offloaded = false;
  google::protobuf::RepeatedPtrField<OwnedBlocks> blocks;
  bool hasMore = false;
  int err = GetOwnedBlockOffsets(fid, &blocks, 0, true, true, &hasMore, hasVcd);
  if (err != 0) {
    TRACE(Client, Err,
          "CompletelyOffloaded: GetOwnedBlockOffsets failed with err %d for fid %llu.%llu.%llu",
          err, static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
          static_cast<ull>(fid.uniq()));
    return err;
  }
  *offloaded = blocks.empty();
  return 0;
}

}  // namespace tyrn::fs
