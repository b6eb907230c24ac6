// The request loop of every file, table and stream request.
#include <algorithm>
#include <cstdint>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/reply_codes.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr uint16_t kTableProgram = 35;
constexpr uint16_t kStreamProgram = 37;

using ll = long long;
using ull = unsigned long long;

struct Peer {
  ll octet[4];
  ll port;
};

Peer PeerOf(RpcBinding* b) {
  uint64_t p = b->GetPeer();
  auto ip = static_cast<uint32_t>(p >> 32);
  return {{(ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF},
          static_cast<ll>(p & 0xFFFF)};
}

const FidMsg& FidOf(const RpcExchange& x) {
  return x.fid != nullptr ? *x.fid : FidMsg::default_instance();
}

void TraceNoServer(const RpcExchange& x) {
  if (x.noServerTrace != nullptr) {
    x.noServerTrace(x, x.traceArg);
    return;
  }
  const FidMsg& f = FidOf(x);
  if (x.noServerForm == NoServerForm::kNone) return;
  if (x.noServerForm == NoServerForm::kCidOnly || x.program == kStreamProgram) {
    TRACE(Client, Err, "Rpc failed, %lld.%lld, no server found for cid %llu",
          static_cast<ll>(x.program), static_cast<ll>(x.procedure), static_cast<ull>(f.cid()));
  } else if (x.program == kTableProgram) {
    TRACE(Client, Err, "Rpc failed, %lld.%lld, no server found for cid %llu fid %llu.%llu.%llu",
          static_cast<ll>(x.program), static_cast<ll>(x.procedure), static_cast<ull>(f.cid()),
          static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()));
  } else {
    TRACE(Client, Err, "Rpc failed, %lld.%lld, no server found for cid %llufid %llu.%llu.%llu",
          static_cast<ll>(x.program), static_cast<ll>(x.procedure), static_cast<ull>(f.cid()),
          static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()));
  }
}

// Stands between the engine and the operation's reply-data callback, so
// that the loop can tell the callback's refusal from a transport error.
struct ReplyDataGuard {
  RpcIovSetupCallback cb;
  void* arg;
  int refused = 0;
};

int GuardReplyData(void* arg, uint32_t dataLen, int* iovlen, iovec** iov) {
  auto* g = static_cast<ReplyDataGuard*>(arg);
  int r = g->cb(g->arg, dataLen, iovlen, iov);
  if (r != 0) g->refused = r;
  return r;
}

bool ProfileOn() {
  GTrace* gt = GT;
  return gt != nullptr && gt->Passes(Module::ClntProfileRpc, TraceLevel::Debug);
}

// The slow-call and profile traces of one try; `elapsedMs` includes the
// policy's back-off.
void TraceTiming(const RpcExchange& x, RpcBinding* b, int64_t elapsedMs, int result) {
  Peer p = PeerOf(b);
  int32_t slow = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  if (x.timing && slow > 0 && elapsedMs >= slow && (result == 0 || !x.slowOnlyAccepted)) {
    if (x.slowTrace != nullptr) {
      x.slowTrace(x, static_cast<uint32_t>(b->GetPeer() >> 32), static_cast<uint32_t>(p.port),
                  elapsedMs, x.traceArg);
    } else {
      TRACE(Client, Err, "RPC %lld.%lld to server %lld.%lld.%lld.%lld:%lld took %lld ms",
            static_cast<ll>(x.program), static_cast<ll>(x.procedure), p.octet[0], p.octet[1],
            p.octet[2], p.octet[3], p.port, static_cast<ll>(elapsedMs));
    }
  }
  if (!ProfileOn()) return;
  if (x.profile != nullptr) {
    auto ip = static_cast<uint32_t>(b->GetPeer() >> 32);
    x.profile(x, ip, static_cast<uint32_t>(p.port), elapsedMs, result, x.profileArg);
    return;
  }
  const FidMsg& f = FidOf(x);
  TRACE(ClntProfileRpc, Debug,
        "Profile: CltRpcDone: server %lld.%lld.%lld.%lld:%lld took %ld msec error %d FID "
        "%llu.%llu.%llu %s",
        p.octet[0], p.octet[1], p.octet[2], p.octet[3], p.port, static_cast<long>(elapsedMs),
        result, static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()),
        x.profileWords);
}

// The verdict of a reply as the loop acts on it: a status that is no error
// number fails the call with EIO instead of passing for a count, a success
// or one of the loop's own results.
int TakeStatus(const RpcExchange& x, RpcBinding* b, int raw) {
  const int status = ServerStatus(raw);
  if (status != raw) {
    Peer p = PeerOf(b);
    TRACE(Client, Err,
          "rpc %lld.%lld to %lld.%lld.%lld.%lld:%lld answered status %lld, which is no error "
          "code: the call fails with %lld, %s",
          static_cast<ll>(x.program), static_cast<ll>(x.procedure & ~kNoTimeoutProcBit), p.octet[0],
          p.octet[1], p.octet[2], p.octet[3], p.port, static_cast<ll>(raw), static_cast<ll>(status),
          STRERROR(status));
  }
  return status;
}

bool Stops(const RpcExchange& x, int status) {
  return std::find(x.stopStatuses.begin(), x.stopStatuses.end(), status) != x.stopStatuses.end();
}

}  // namespace

int FenClient::TryLimit() const { return cidCache_.hardMount_ ? kHardMountTries : kSoftMountTries; }

int FenClient::SendRpc(RpcExchange* x) {
  const FidMsg& fid = FidOf(*x);
  const uint32_t cid = fid.cid();
  bool isUpdate = x->mode != BindingMode::kReplica;
  x->numTries = 0;
  x->serverId = 0;
  x->noServer = false;
  for (;;) {
    if (x->beforeTry != nullptr) x->beforeTry(x, x->beforeTryArg);
    int serverId = 0;
    int cacheErr = 0;
    RpcBinding* b = cidCache_.GetBinding(cid, isUpdate, &serverId, &cacheErr);
    if (b == nullptr && x->mode == BindingMode::kMasterFirst && isUpdate) {
      // The cache drops an entry that has no master; a replica binding
      // fills it again and tells whether the container is a snapshot or a
      // mirror, which may lack a master for a long time. Its replicas
      // answer reads and refuse changes themselves.
      int replicaId = 0;
      int replicaErr = 0;
      RpcBinding* replica = cidCache_.GetBinding(cid, false, &replicaId, &replicaErr);
      if (cidCache_.IsSnapOrMirror(cid)) {
        if (x->masterlessSucceeds) {
          TraceNoServer(*x);
          return 0;
        }
        isUpdate = false;
        b = replica;
        serverId = replicaId;
        cacheErr = replicaErr;
      }
    }
    if (b == nullptr) {
      x->noServer = true;
      TraceNoServer(*x);
      if (cacheErr == 0) cacheErr = kTryAgain;
      return x->noBinding == NoBindingResult::kNegatedCacheError ? -cacheErr : cacheErr;
    }
    x->binding = b;
    x->serverId = serverId;
    if (x->afterBinding != nullptr) {
      if (int stepErr = x->afterBinding(x, b, x->afterBindingArg); stepErr != 0) return stepErr;
    }

    const bool slowOn = x->timing && slowOpsTraceThreshold.load(std::memory_order_relaxed) > 0;
    const bool timed = slowOn || ProfileOn();
    const int64_t start = timed ? Clock::Get()->NowMicros() : 0;
    int err = kTryAgain;
    int status = 0;
    ReplyDataGuard guard{x->replyDataCb, x->replyDataArg};
    if (!x->askLiveness || cidCache_.IsServerAlive(serverId)) {
      if (GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug)) {
        Peer p = PeerOf(b);
        TRACE(Client, Debug, "Rpc: %s to Fileserver: %d.%d.%d.%d:%d for fid: %llu.%llu.%llu",
              x->procName, static_cast<int>(p.octet[0]), static_cast<int>(p.octet[1]),
              static_cast<int>(p.octet[2]), static_cast<int>(p.octet[3]), static_cast<int>(p.port),
              static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
              static_cast<ull>(fid.uniq()));
      }
      const uint16_t proc = x->procedure & ~kNoTimeoutProcBit;
      if (x->countStats) ClientStatsRpcStart(x->program, proc);
      err = RpcThr::SendRequest(b, x->program, x->procedure, x->request,
                                static_cast<int>(x->requestData.size()), x->requestData.data(),
                                x->response, static_cast<int>(x->replyData.size()),
                                x->replyData.data(), guard.cb != nullptr ? GuardReplyData : nullptr,
                                guard.cb != nullptr ? &guard : nullptr);
      if (x->countStats) ClientStatsRpcEnd(x->program, proc);
      if (err == 0 && x->status != nullptr) status = TakeStatus(*x, b, x->status(*x->response));
    }

    int result;
    if (guard.refused != 0) {
      result = guard.refused;
    } else if (err == 0 && Stops(*x, status)) {
      result = status;
    } else if (err == kRejected && x->stopOnRejected) {
      result = kRejected;
    } else {
      if (x->mode == BindingMode::kMasterFirst && isUpdate && (err != 0 || status != 0) &&
          cidCache_.IsSnapOrMirror(cid)) {
        isUpdate = false;
      }
      result = HandleRpcReply(err, status, x->program, x->procedure & ~kNoTimeoutProcBit, b,
                              serverId, &fid, isUpdate, &x->numTries);
      if (result != 0 && result != kRejected && x->numTries < TryLimit()) {
        if (timed) TraceTiming(*x, b, (Clock::Get()->NowMicros() - start) / 1000, result);
        continue;
      }
    }
    if (timed) TraceTiming(*x, b, (Clock::Get()->NowMicros() - start) / 1000, result);
    return result;
  }
}

}  // namespace tyrn::fs
