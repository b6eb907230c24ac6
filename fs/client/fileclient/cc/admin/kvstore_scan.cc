// The gathering scan of a key-value file: batch after batch from the
// container's master, with one budget of tries for the whole scan.
#include <cerrno>

#include "fs/client/fileclient/cc/admin/kv_cookie.h"
#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/reply_codes.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_kvstore.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

const char* OrNil(const char* s) { return s != nullptr ? s : "(nil)"; }

bool ProfileOn() {
  GTrace* gt = GT;
  return gt != nullptr && gt->Passes(Module::ClntProfileRpc, TraceLevel::Debug);
}

// One exchange of the scan, timed for the profile trace when it is on.
int SendBatch(RpcBinding* b, const KvstoreScanRequest& req, KvstoreScanResponse* resp,
              const char* name) {
  const bool timed = ProfileOn();
  const int64_t start = timed ? Clock::Get()->NowMicros() : 0;
  ClientStatsRpcStart(kFileServerProgram, KvstoreScanProc);
  int err = RpcThr::SendRequest(b, kFileServerProgram, KvstoreScanProc, &req, 0, nullptr, resp, 0,
                                nullptr);
  ClientStatsRpcEnd(kFileServerProgram, KvstoreScanProc);
  if (timed) {
    const uint64_t peer = b->GetPeer();
    const auto ip = static_cast<uint32_t>(peer >> 32);
    const FidMsg& f = req.fid();
    TRACE(ClntProfileRpc, Debug,
          "Profile: CltRpcDone: server%lld.%lld.%lld.%lld:%lld took %ld msec for Proc KvstoreScan "
          "error %d FID%llu.%llu.%lluname %s",
          static_cast<ll>(ip >> 24), static_cast<ll>((ip >> 16) & 0xFF),
          static_cast<ll>((ip >> 8) & 0xFF), static_cast<ll>(ip & 0xFF),
          static_cast<ll>(peer & 0xFFFF),
          static_cast<long>((Clock::Get()->NowMicros() - start) / 1000), err,
          static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()),
          OrNil(name));
  }
  return err;
}

// The status that the reply policy judges: a transport error goes with 0,
// a batch cut short is good, a status that is no error code is EIO.
int Classify(int err, KvstoreScanResponse* resp) {
  if (err != 0) {
    TRACE(Client, Err, "KvstoreScan RPC failed with an error %lld", static_cast<ll>(err));
    return 0;
  }
  if (resp->status() == kKvBatchFull) {
    resp->set_status(0);
    return 0;
  }
  if (resp->status() != 0) {
    TRACE(Client, Err, "Kvstore rpc status is non zero %lld", static_cast<ll>(resp->status()));
  }
  return ServerStatus(resp->status());
}

}  // namespace

int FenClient::ScanKV(const FidMsg* kvfid, const char* name, const KvStoreKey* startKey,
                      const KvStoreKey* endKey, int maxKeys, KvList* kvlist) {
  if (kvfid == nullptr || kvlist == nullptr || maxKeys < 0) return EINVAL;
  kvlist->Clear();
  KvstoreScanRequest req;
  *req.mutable_fid() = *kvfid;
  req.set_keysonly(false);
  if (startKey != nullptr) *req.mutable_startkey() = *startKey;
  if (endKey != nullptr) *req.mutable_endkey() = *endKey;
  if (int err = AddCredentials(req.mutable_creds(), nullptr, nullptr)) return err;

  const auto limit = static_cast<size_t>(maxKeys);
  int numTries = 0;
  for (;;) {
    int serverId = 0;
    int cacheErr = 0;
    RpcBinding* b = cidCache_.GetBinding(kvfid->cid(), true, &serverId, &cacheErr);
    if (b == nullptr) {
      TRACE(Client, Err, "Scan failed on kvstore %s, no server found for cid %llu", OrNil(name),
            static_cast<ull>(kvfid->cid()));
      return cacheErr != 0 ? cacheErr : kTryAgain;
    }
    KvstoreScanResponse resp;
    int err = SendBatch(b, req, &resp, name);
    int status = Classify(err, &resp);
    int result = HandleRpcReply(err, status, kFileServerProgram, KvstoreScanProc, b, serverId,
                                kvfid, false, &numTries);
    if (result != 0) {
      if (numTries >= TryLimit()) return result;
      continue;
    }
    bool full = false;
    for (KvMsg& pair : *resp.mutable_kvmsg()) {
      *kvlist->add_entries() = std::move(pair);
      if (limit != 0 && static_cast<size_t>(kvlist->entries_size()) >= limit) {
        full = true;
        break;
      }
    }
    if (!resp.hasmore() || full) return 0;
    if (!CookieMoves(req, resp)) {
      TRACE(Client, Err, "Scan failed on kvstore %s: more promised from the same cookie",
            OrNil(name));
      return EIO;
    }
    *req.mutable_startkey() = resp.cookie();
  }
}

}  // namespace tyrn::fs
