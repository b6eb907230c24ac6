// Chunk fids from the file servers: a run of them for the chunk map, a new
// one for a writer, and one offset's fid with its container's servers.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;
using ll = long long;

struct FidProfile {
  const char* words;
  uint64_t chunkIndex;
  int nChunks;  // -1: none printed
  std::string name;
};

void WriteChunkProfile(const RpcExchange& x, uint32_t ip, uint32_t port, int64_t elapsedMs,
                       int result, void* arg) {
  const auto* p = static_cast<const FidProfile*>(arg);
  const FidMsg& f = *x.fid;
  char tail[400];
  if (p->nChunks >= 0) {
    snprintf(tail, sizeof tail, "%s chkIdx %lu nchunks %d name %s", p->words,
             static_cast<unsigned long>(p->chunkIndex), p->nChunks, p->name.c_str());
  } else {
    snprintf(tail, sizeof tail, "%s chunkidx %lu name %s", p->words,
             static_cast<unsigned long>(p->chunkIndex), p->name.c_str());
  }
  TRACE(ClntProfileRpc, Debug,
        "Profile: CltRpcDone: server %lld.%lld.%lld.%lld:%lld took %ld msec error %d FID "
        "%llu.%llu.%llu %s",
        static_cast<ll>(ip >> 24), static_cast<ll>((ip >> 16) & 0xFF),
        static_cast<ll>((ip >> 8) & 0xFF), static_cast<ll>(ip & 0xFF), static_cast<ll>(port),
        static_cast<long>(elapsedMs), result, static_cast<ull>(f.cid()),
        static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()), tail);
}

}  // namespace

int FenClient::FetchFidsForChunks(Inode* inode, uint64_t chunkIndex, int nChunks, FidMsg* fids,
                                  uint64_t* bitmap) {
  const FidMsg& pfid = inode->primaryFid();
  std::string name = inode->Name();
  nChunks = std::clamp(nChunks, 0, Fidmap::MaxFids);
  GetFidMapRequest req;
  *req.mutable_primaryfid() = pfid;
  req.set_chunkindex(chunkIndex);
  req.set_nchunks(static_cast<uint32_t>(nChunks));
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  GetFidMapResponse resp;
  RpcExchange x =
      FileExchange(GetFidMapProc, "GetFidMapProc", &req, &resp, &pfid, BindingMode::kReplica);
  FidProfile profile{" GetFidMap", chunkIndex, nChunks, name};
  x.profile = WriteChunkProfile;
  x.profileArg = &profile;
  err = SendRpc(&x);
  if (err != 0) {
    TRACE(Client, Err, "Getfidmap failed for file %s, rpc error %s(%lld) for fid %llu.%llu.%llu",
          name.c_str(), STRERROR(err), static_cast<ll>(err), static_cast<ull>(pfid.cid()),
          static_cast<ull>(pfid.cinum()), static_cast<ull>(pfid.uniq()));
    return err;
  }
  if (resp.has_eof()) {
    TRACE(Client, Debug, "GetFidMap: File %s, eof: %lld", name.c_str(),
          static_cast<ll>(resp.eof()));
  }
  // The slots hold nChunks fids: a longer list is cut there.
  int k = std::min(resp.fid_size(), nChunks);
  TRACE(Client, Debug, "GetFidMap: File %s, numfids %lld", name.c_str(), static_cast<ll>(k));
  for (int i = 0; i < k; i++) {
    fids[i].Clear();
    fids[i] = resp.fid(i);
    *bitmap |= uint64_t{1} << i;
    TRACE(Client, Debug, "GetFidMap: %lld FETCHFID: %llu.%llu.%llu for chunk %lld",
          static_cast<ll>(i), static_cast<ull>(fids[i].cid()), static_cast<ull>(fids[i].cinum()),
          static_cast<ull>(fids[i].uniq()), static_cast<ll>(chunkIndex + i));
  }
  return resp.status();
}

int FenClient::AllocateFid(Inode* inode, uint64_t chunkIndex, FidMsg* newFid) {
  const FidMsg& pfid = inode->primaryFid();
  std::string name = inode->Name();
  TRACE(Client, Debug, ">AllocateFid: File %s, primaryFid %llu.%llu.%llu, cIdx %llu", name.c_str(),
        static_cast<ull>(pfid.cid()), static_cast<ull>(pfid.cinum()), static_cast<ull>(pfid.uniq()),
        static_cast<ull>(chunkIndex));
  AllocateFidRequest req;
  *req.mutable_primaryfid() = pfid;
  req.set_chunkindex(chunkIndex);
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  req.set_checkpermsforowner(!isFuseClient_);
  AllocateFidResponse resp;
  RpcExchange x =
      FileExchange(AllocateFidProc, "AllocateFidProc", &req, &resp, &pfid, BindingMode::kMaster);
  FidProfile profile{" AllocateFid", chunkIndex, -1, name};
  x.profile = WriteChunkProfile;
  x.profileArg = &profile;
  err = SendRpc(&x);
  // The chunk map keeps what a success gives as the chunk's storage: a
  // reply without a fid, or with one of container 0, is refused.
  if (err == 0 && (!resp.has_fid() || resp.fid().cid() == 0)) err = EIO;
  if (err != 0) {
    TRACE(Client, Err, "AllocateFid failed, File %s, error %s(%lld), primaryFid %lld.%lld.%lld",
          name.c_str(), STRERROR(err), static_cast<ll>(err), static_cast<ll>(pfid.cid()),
          static_cast<ll>(pfid.cinum()), static_cast<ll>(pfid.uniq()));
    return err;
  }
  TRACE(Client, Debug, "AllocateFid File %s, resp.fid() %llu.%llu.%llu", name.c_str(),
        static_cast<ull>(resp.fid().cid()), static_cast<ull>(resp.fid().cinum()),
        static_cast<ull>(resp.fid().uniq()));
  *newFid = resp.fid();
  if (resp.has_cinfo()) {
    cidCache_.AddContainerInfo(resp.fid().cid(), resp.cinfo(), false, false, nullptr, false);
  }
  return 0;
}

int FenClient::GetFidMap(Inode* inode, uint64_t start, std::vector<char*>* hostnames,
                         std::vector<uint16_t>* ports, const char** master, uint16_t* master_port,
                         FidMsg* p) {
  const FidMsg& pfid = inode->primaryFid();
  std::string name = inode->Name();
  TRACE(Client, Debug, "GetFidMap: %s, %llu.%llu.%llu  getting fid for offset %llu", name.c_str(),
        static_cast<ull>(pfid.cid()), static_cast<ull>(pfid.cinum()), static_cast<ull>(pfid.uniq()),
        static_cast<ull>(start));
  bool eof = false;
  int err = fidmap_.GetFidForOffset(this, inode, start, false, p, nullptr, &eof);
  TRACE(Client, Debug, "GetFidMap: %s, %llu.%llu.%llu  looking up offset %llu", name.c_str(),
        static_cast<ull>(p->cid()), static_cast<ull>(p->cinum()), static_cast<ull>(p->uniq()),
        static_cast<ull>(start));
  if (err != 0) {
    TRACE(Client, Err,
          "GetFidMap failed for file %s, Could not get fid for offset %llu, err %lldfor fid "
          "%llu.%llu.%llu",
          name.c_str(), static_cast<ull>(start), static_cast<ll>(err), static_cast<ull>(p->cid()),
          static_cast<ull>(p->cinum()), static_cast<ull>(p->uniq()));
    return err;
  }
  if (eof) {
    TRACE(Client, Warn, "Received EOF when trying to get fidmap from offset %lu for %lld",
          static_cast<unsigned long>(start), static_cast<ll>(pfid.cid()));
    return 0;
  }
  if (p->cid() == 0) return 0;
  return cidCache_.GetHostsPortsForCid(p->cid(), hostnames, ports, master, master_port);
}

}  // namespace tyrn::fs
