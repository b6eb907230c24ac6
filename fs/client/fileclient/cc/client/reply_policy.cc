// The reply policy: after each try of the request loop, whether the call is
// done, retried after the cache was corrected and a back-off was slept, or
// failed for good. Sleeps on the calling thread, on the process clock.
#include <algorithm>
#include <cstdint>

#include "fs/client/fileclient/cc/cache/qarn_backoff.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/reply_codes.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/rpc/rpc_binding.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr int kFileProgram = 28;
constexpr int kTableProgram = 35;
constexpr int kUpdateAndGetProc = 8;
constexpr int kHardLinkProc = 181;
constexpr int kReadMCProc = 122;
constexpr int kWriteMCProc = 123;
constexpr int kMkdirSUProc = 124;
constexpr int kSetattrSUProc = 125;
constexpr int64_t kMaxRetryLaterSecs = 180;
constexpr int64_t kMicrosPerSecond = 1'000'000;
// Back-offs while no container-location server takes a failure report, by
// try (the last for every later try).
constexpr int64_t kNoLocationServerSecs[] = {15, 5, 3, 3, 3, 3, 3, 3, 3, 3};

void SleepSeconds(int64_t secs) {
  Sleeper sleeper;
  Clock::Get()->SleepFor(&sleeper, secs * kMicrosPerSecond);
}

// The address and port of a try's server, as traces print them.
struct Where {
  ll a, b, c, d, port;
};

Where WhereOf(RpcBinding* binding) {
  uint64_t p = binding != nullptr ? binding->GetPeer() : 0;
  auto ip = static_cast<uint32_t>(p >> 32);
  return {(ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
          static_cast<ll>(p & 0xFFFF)};
}

// What the branches share: the try's program, procedure, server, fid.
struct Try {
  ll prog, proc;
  Where at;
  ull cid, cinum, uniq;
  ll upd;
};

}  // namespace

int FenClient::HandleRpcReply(int err, int status, int progId, int procId, RpcBinding* binding,
                              int serverId, const FidMsg* fidp, bool isUpdate, int* numTries) {
  const FidMsg& fid = fidp != nullptr ? *fidp : FidMsg::default_instance();
  const uint32_t cid = fid.cid();
  const Try t{progId, procId, WhereOf(binding), fid.cid(), fid.cinum(), fid.uniq(), isUpdate};
  const bool hard = cidCache_.hardMount_;

  // Counts a try; true when the count reached the limit without hard mount,
  // which ends the call with 11 at once. With hard mount the count is held
  // one below the limit.
  auto countTry = [&]() {
    int n = *numTries + 1;
    *numTries = n;
    if (n < TryLimit()) return false;
    if (!cidCache_.hardMount_) {
      *numTries = kSoftMountTries;
      return true;
    }
    *numTries = n - 1;
    return false;
  };
  auto traceBackoff = [&]() {
    TRACE(Client, Info, "Backoff in function %s at %d numTries %d hardMount %d", "HandleRpcReply",
          __LINE__, *numTries, static_cast<int>(hard));
  };
  auto randomBackoff = [&]() {
    TRACE(Client, Info, "RandomMilliBackoff in function %s at %d min %llu max %llu",
          "HandleRpcReply", __LINE__, static_cast<ull>(kRandomBackoffMinMillis),
          static_cast<ull>(kRandomBackoffMaxMillis));
    QarnRandomMilliBackoff(kRandomBackoffMinMillis, kRandomBackoffMaxMillis);
  };

  auto replyStatus = [&](int st) -> int {
    switch (st) {
      case 0:
        TRACE(Client, Debug,
              "Successfully received response to rpc %lld.%lld to %lld.%lld.%lld.%lld:%lld, fid "
              "%llu.%llu.%llu",
              t.prog, t.proc, t.at.a, t.at.b, t.at.c, t.at.d, t.at.port, t.cid, t.cinum, t.uniq);
        return 0;
      case kNoMaster:
        TRACE(Client, Debug,
              "Received NoMasterForContainer err in response to rpc %lld.%lld to "
              "%lld.%lld.%lld.%lld:%lld, fid %llu.%llu.%llu",
              t.prog, t.proc, t.at.a, t.at.b, t.at.c, t.at.d, t.at.port, t.cid, t.cinum, t.uniq);
        if (countTry()) return kTryAgain;
        cidCache_.RemoveEntryForCid(cid);
        randomBackoff();
        return kNoMaster;
      case kNotOnNode:
        TRACE(Client, Debug,
              "Received ContainerNotOnNode err in response to rpc %lld.%lld to "
              "%lld.%lld.%lld.%lld:%lld, fid %llu.%llu.%llu",
              t.prog, t.proc, t.at.a, t.at.b, t.at.c, t.at.d, t.at.port, t.cid, t.cinum, t.uniq);
        if (countTry()) return kTryAgain;
        cidCache_.HandleEnodevForCid(cid, binding, isUpdate, serverId);
        if (!hard && cidCache_.ValidNumFileServers(cid) == 0) {
          *numTries = kSoftMountTries;
          return kTryAgain;
        }
        if (*numTries > 1) SleepSeconds(1);
        return kTryAgain;
      case kServerRetry:
      case kServerRetryLater: {
        TRACE(Client, Debug,
              "Received ErrServerRetry err in response to rpc %lld.%lld to "
              "%lld.%lld.%lld.%lld:%lld, fid %llu.%llu.%llu",
              t.prog, t.proc, t.at.a, t.at.b, t.at.c, t.at.d, t.at.port, t.cid, t.cinum, t.uniq);
        if (countTry()) return kTryAgain;
        if (!isUpdate && !hard && cidCache_.ValidNumFileServers(cid) == 0) {
          *numTries = kSoftMountTries;
          return kTryAgain;
        }
        traceBackoff();
        if (st == kServerRetry) {
          QarnBackoff(*numTries, hard);
          return kTryAgain;
        }
        int shift = std::clamp(*numTries - 1, 0, 30);
        int64_t secs = std::min<int64_t>(int64_t{2} << shift, kMaxRetryLaterSecs);
        TRACE(Client, Debug,
              "QarnBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
              static_cast<ll>(*numTries), static_cast<ll>(hard), static_cast<ll>(secs));
        SleepSeconds(secs);
        return kServerRetryLater;
      }
      default:
        *numTries = TryLimit();
        return st;
    }
  };

  auto failurePath = [&](int e) -> int {
    TRACE(Client, Debug,
          "rpc %lld.%lld to %lld.%lld.%lld.%lld:%lld, fid %llu.%llu.%llu, upd %lld, failed err "
          "%lld",
          t.prog, t.proc, t.at.a, t.at.b, t.at.c, t.at.d, t.at.port, t.cid, t.cinum, t.uniq, t.upd,
          static_cast<ll>(e));
    if (e == kRejected) {
      if (procId == kReadMCProc || procId == kWriteMCProc) {
        useMCProc_.store(false, std::memory_order_relaxed);
        return kTryAgain;
      }
      if (procId == kMkdirSUProc || procId == kSetattrSUProc) {
        useSUProc_.store(false, std::memory_order_relaxed);
        return kTryAgain;
      }
      if (procId == kUpdateAndGetProc || progId == kTableProgram) {
        TRACE(Client, Err,
              "UpdateAndGetProc call %lld returns err %lld %lld.%lld to %lld.%lld.%lld.%lld:%lld, "
              "fid %llu.%llu.%llu, upd %lld",
              static_cast<ll>(*numTries), static_cast<ll>(kRejected), t.prog, t.proc, t.at.a,
              t.at.b, t.at.c, t.at.d, t.at.port, t.cid, t.cinum, t.uniq, t.upd);
        return kRejected;
      }
      if (progId == kFileProgram && procId == kHardLinkProc) {
        TRACE(Client, Err,
              "rpc err %s(%lld) %lld.%lld to %lld.%lld.%lld.%lld:%lld, fid %llu.%llu.%llu, upd "
              "%lld",
              STRERROR(kRejected), static_cast<ll>(kRejected), t.prog, t.proc, t.at.a, t.at.b,
              t.at.c, t.at.d, t.at.port, t.cid, t.cinum, t.uniq, t.upd);
        return kRejected;
      }
    }
    if (*numTries == 0) {
      TRACE(Client, Err,
            "rpc err %s(%lld) %lld.%lld to %lld.%lld.%lld.%lld:%lld, fid %llu.%llu.%llu, upd %lld",
            STRERROR(e), static_cast<ll>(e), t.prog, t.proc, t.at.a, t.at.b, t.at.c, t.at.d,
            t.at.port, t.cid, t.cinum, t.uniq, t.upd);
    }
    if (!isUpdate) {
      cidCache_.RemoveServer(cid, binding, false, serverId);
      if (countTry()) return kTryAgain;
      traceBackoff();
      QarnBackoff(*numTries, hard);
      return kTryAgain;
    }
    const bool first = *numTries == 0;
    int report = cidCache_.ReportNodeFailure(cid, binding, serverId);
    switch (report) {
      case 0:
        if (countTry()) return kTryAgain;
        randomBackoff();
        return kTryAgain;
      case kTryAgain:
        if (first) {
          TRACE(Client, Err,
                "rpc %lld.%lld (ReportNodeFailure) failed, EAGAIN for update on fid: "
                "%llu.%llu.%llu for server: %lld.%lld.%lld.%lld:%lld, sleeping...",
                t.prog, t.proc, t.cid, t.cinum, t.uniq, t.at.a, t.at.b, t.at.c, t.at.d, t.at.port);
        }
        if (countTry()) return kTryAgain;
        traceBackoff();
        QarnBackoff(*numTries, hard);
        return kTryAgain;
      case kNoLocationServer: {
        if (first) {
          TRACE(Client, Err,
                "rpc %lld.%lld failed, QARN not reachable at %lld.%lld.%lld.%lld:%lld for fid "
                "%llu.%llu.%llu, sleeping...",
                t.prog, t.proc, t.at.a, t.at.b, t.at.c, t.at.d, t.at.port, t.cid, t.cinum, t.uniq);
        }
        if (countTry()) return kNoLocationServer;
        TRACE(Client, Info, "DecreasingBackoff in function %s at %d numTries %d isHardMount %d",
              "HandleRpcReply", __LINE__, *numTries, static_cast<int>(hard));
        int idx = std::clamp(*numTries, 1, 10) - 1;
        int64_t secs = hard ? kNoLocationServerSecs[idx] : 1;
        TRACE(Client, Debug,
              "QarnBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
              static_cast<ll>(*numTries), static_cast<ll>(hard), static_cast<ll>(secs));
        SleepSeconds(secs);
        return kNoLocationServer;
      }
      default:
        *numTries = TryLimit();
        TRACE(Client, Err, "rpc %lld.%lld, failing update on fid %llu.%llu.%llu", t.prog, t.proc,
              t.cid, t.cinum, t.uniq);
        return e;
    }
  };

  if (err == 0) {
    if (isUpdate && (status == kNoMaster || status == kNotOnNode)) {
      if (*numTries == 0) {
        TRACE(Client, Debug, "Master %lld.%lld.%lld.%lld:%lld returned %d for fid %lld", t.at.a,
              t.at.b, t.at.c, t.at.d, t.at.port, status, static_cast<ll>(cid));
      }
      return failurePath(status);
    }
    return replyStatus(status);
  }
  if (isUpdate && (err == kNoMaster || err == kNotOnNode)) return replyStatus(err);
  return failurePath(err);
}

}  // namespace tyrn::fs
