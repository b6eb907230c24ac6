// The stream server's calls (program 37) of a cluster client.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/request_loop.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/fileclient/cc/table/tablet_retry.h"
#include "fs/client/vardel/cc/message_fetch_call.h"
#include "fs/client/vardel/cc/peer_text.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/iov_array.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/security.pb.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint16_t kStreamProgram = 37;
constexpr int kNullBinding = -2;
constexpr int kStopStatuses[] = {ESTALE, ERANGE};

// One tablet-addressed exchange of program 37.
struct StreamCall : RpcExchange {
  template <class Response>
  StreamCall(VardelProg proc, const char* name, const FidMsg& tablet,
             const google::protobuf::MessageLite& req, Response* resp) {
    program = kStreamProgram;
    procedure = static_cast<uint16_t>(proc);
    procName = name;
    mode = BindingMode::kMasterFirst;
    fid = &tablet;
    request = &req;
    response = resp;
    status = RpcExchange::StatusOf<Response>;
    noBinding = NoBindingResult::kNegatedCacheError;
    stopStatuses = kStopStatuses;
  }
};

// Whether the reply's rows promise data bytes.
bool PromisesData(const MessageFetchResponse& resp) {
  for (const ScanResponse& r : resp.responses()) {
    for (const ScanRow& row : r.rows()) {
      if (row.keylength() != 0) return true;
      for (const FamilyValueIndex& v : row.values()) {
        if (v.length() != 0) return true;
      }
    }
  }
  return false;
}

// Sizes the receive buffers of a fetch reply from its scan responses.
// Refuses (EPROTO) sizes that overflow or disagree with the data that
// arrive, and (ENOMEM) a sealed area that cannot be had.
int SetupMessageFetchIovCB(void* arg, uint32_t dataLen, int* iovlen, iovec** iov) {
  auto* a = static_cast<MessageFetchCall*>(arg);
  a->called = true;
  a->unencryptedLen = 0;
  uint64_t total = 0;
  TRACE(Client, Debug, "Number of responses %d", a->resp->responses_size());
  for (int i = 0; i < a->resp->responses_size(); i++) {
    const ScanResponse& r = a->resp->responses(i);
    TRACE(Client, Debug, "Number of messages %d for response %d", r.rows_size(), i);
    uint64_t sum = 0;
    for (const ScanRow& row : r.rows()) {
      sum += row.keylength();
      for (const FamilyValueIndex& v : row.values()) sum += v.length();
    }
    total += sum;
    if (total > static_cast<uint64_t>(Security::kMaxPlainText)) return EPROTO;
    if (sum != 0) a->iovArray->AddIov(static_cast<int>(sum));
  }
  a->unencryptedLen = static_cast<int>(total);
  if (a->resp->has_msgfetchkey()) {
    a->encryptedLen = Security::GetEncryptedSize(a->unencryptedLen);
    if (static_cast<uint64_t>(a->encryptedLen) != dataLen) return EPROTO;
    a->encryptedBuffer.reset(new (std::nothrow) uint8_t[a->encryptedLen > 0 ? a->encryptedLen : 1]);
    if (a->encryptedBuffer == nullptr) {
      TRACE(Client, Err, "SetupMessageFetchIovArg: failed to allocate memory of %lld bytes",
            static_cast<ll>(a->encryptedLen));
      return ENOMEM;
    }
    a->iov.iov_base = a->encryptedBuffer.get();
    a->iov.iov_len = static_cast<size_t>(a->encryptedLen);
    *iov = &a->iov;
    *iovlen = 1;
  } else {
    if (total != dataLen) return EPROTO;
    *iov = a->iovArray->iovs();
    *iovlen = a->iovArray->niovs();
  }
  TRACE(Client, Debug, "Number of iovs added %d", *iovlen);
  return 0;
}

// Scatters the opened data into the per-response buffers.
void Scatter(const uint8_t* plain, IovArray* arr) {
  size_t off = 0;
  for (iovec& v : arr->vectors()) {
    if (v.iov_len == 0) continue;
    std::memcpy(v.iov_base, plain + off, v.iov_len);
    off += v.iov_len;
  }
}

}  // namespace

int FenClient::VardelHeartbeat(RpcBinding* binding, HeartbeatRequest* req,
                               HeartbeatResponse* resp) {
  if (binding == nullptr) return kNullBinding;
  ClientStatsRpcStart(kStreamProgram, ListenerHeartbeatProc);
  int err = RpcThr::SendRequest(binding, kStreamProgram, ListenerHeartbeatProc, req, 0, nullptr,
                                resp, 0, nullptr);
  ClientStatsRpcEnd(kStreamProgram, ListenerHeartbeatProc);
  if (err == 0 && resp->has_status()) err = ServerStatus(resp->status());
  if (err != 0) {
    PeerText p = PeerOf(binding);
    TRACE(Client, Debug, "Failed to send heartbeat to binding %p, %lld.%lld.%lld.%lld:%lld err %s",
          static_cast<void*>(binding), p.octet[0], p.octet[1], p.octet[2], p.octet[3], p.port,
          STRERROR(err));
  }
  return err;
}

int FenClient::VardelMessageFetchRPC(RpcBinding* binding, MessageFetchRequest* req,
                                     MessageFetchResponse* resp, IovArray* iovArray,
                                     RpcCanceller* canceller) {
  MessageFetchCall call;
  if (!EnterMessageFetch(binding, resp, iovArray, &call)) return call.err;
  int err = RpcThr::SendRequest(binding, kStreamProgram, MessageFetchProc, req, 0, nullptr, resp, 0,
                                nullptr, SetupMessageFetchIovCB, &call, canceller);
  return EndMessageFetch(&call, err);
}

void FenClient::StartMessageFetch(RpcBinding* binding, MessageFetchRequest* req,
                                  MessageFetchResponse* resp, IovArray* iovArray,
                                  RpcCanceller* canceller, MessageFetchCall* call,
                                  void (*done)(void*, int), void* doneArg) {
  if (!EnterMessageFetch(binding, resp, iovArray, call)) {
    done(doneArg, 0);
    return;
  }
  if (!RpcThr::StartRequest(&call->rpc, binding, kStreamProgram, MessageFetchProc, req, resp,
                            SetupMessageFetchIovCB, call, canceller, done, doneArg)) {
    call->err = ECANCELED;
    done(doneArg, 0);
  }
}

int FenClient::FinishMessageFetch(MessageFetchCall* call) {
  if (call->rpc == nullptr)
    return call->binding != nullptr ? EndMessageFetch(call, call->err) : call->err;
  const int err = RpcThr::EndRequest(std::exchange(call->rpc, nullptr));
  return EndMessageFetch(call, err);
}

bool FenClient::EnterMessageFetch(RpcBinding* binding, MessageFetchResponse* resp,
                                  IovArray* iovArray, MessageFetchCall* call) {
  TRACE(Client, Debug, "-- Enter VardelMessageFetchRPC -- server %p", static_cast<void*>(binding));
  *call = MessageFetchCall();
  call->resp = resp;
  call->iovArray = iovArray;
  call->binding = binding;
  if (binding == nullptr) {
    TRACE(Client, Err, "MessageFetch failed as null binding passed");
    call->err = kNullBinding;
    return false;
  }
  const int32_t slowMs = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  call->startMicros = slowMs > 0 ? Clock::Get()->NowMicros() : 0;
  ClientStatsRpcStart(kStreamProgram, MessageFetchProc);
  return true;
}

int FenClient::EndMessageFetch(MessageFetchCall* call, int err) {
  RpcBinding* binding = call->binding;
  MessageFetchResponse* resp = call->resp;
  IovArray* iovArray = call->iovArray;
  ClientStatsRpcEnd(kStreamProgram, MessageFetchProc);
  if (err == 0) err = ServerStatus(resp->status());
  // Rows whose data never came would hand out empty buffers as rows.
  if (err == 0 && !call->called && PromisesData(*resp)) err = EPROTO;
  const PeerText p = PeerOf(binding);
  const int32_t slowMs = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  if (err == 0 && slowMs > 0 && call->startMicros > 0) {
    const int64_t ms = (Clock::Get()->NowMicros() - call->startMicros) / 1000;
    if (ms >= slowMs) {
      TRACE(Client, Err,
            "MessageFetchRPC for binding %p, server %lld.%lld.%lld.%lld:%lld, took %lld ms",
            static_cast<void*>(binding), p.octet[0], p.octet[1], p.octet[2], p.octet[3], p.port,
            static_cast<ll>(ms));
    }
  }
  if (err == 0 && call->iov.iov_base != nullptr && resp->has_msgfetchkey()) {
    std::unique_ptr<uint8_t[]> plain(
        new (std::nothrow) uint8_t[call->unencryptedLen > 0 ? call->unencryptedLen : 1]);
    int outLen = 0;
    if (plain == nullptr) {
      err = ENOMEM;
    } else {
      err = Security::Decrypt(
          resp->msgfetchkey(),
          std::span<const uint8_t>(call->encryptedBuffer.get(),
                                   static_cast<size_t>(call->encryptedLen)),
          std::span<uint8_t>(plain.get(), static_cast<size_t>(call->unencryptedLen)), &outLen);
      if (err != 0) {
        TRACE(Client, Err,
              "VardelMessageFetchRPC: Decryption failed with error %lld; iovec length %lld, buffer "
              "length %lld, returned length %d for binding %p",
              static_cast<ll>(err), static_cast<ll>(call->encryptedLen),
              static_cast<ll>(call->unencryptedLen), outLen, static_cast<void*>(binding));
      } else if (outLen != call->unencryptedLen) {
        TRACE(Client, Err,
              "VardelMessageFetchRPC: decrypted %d bytes, expected %lld, for binding %p", outLen,
              static_cast<ll>(call->unencryptedLen), static_cast<void*>(binding));
        err = EINVAL;
      } else {
        Scatter(plain.get(), iovArray);
      }
    }
  }
  call->encryptedBuffer.reset();
  TRACE(Client, Debug,
        "-- Exit VardelMessageFetchRPC -- error=%s(%lld) for binding %p, %lld.%lld.%lld.%lld:%lld",
        STRERROR(err), static_cast<ll>(err), static_cast<void*>(binding), p.octet[0], p.octet[1],
        p.octet[2], p.octet[3], p.port);
  return err;
}

int FenClient::VardelStatFeedsOnTablet(const FidMsg& tablet, TopicFeedStatResponse* resp) {
  const ull c = tablet.cid(), i = tablet.cinum(), u = tablet.uniq();
  TRACE(Client, Debug, "-- Enter VardelStatFeedsOnTablet -- table %llu.%llu.%llu", c, i, u);
  TopicFeedStatRequest req;
  *req.mutable_tabletfid() = tablet;
  (void)AddCredentials(req.mutable_creds(), nullptr, nullptr);
  StreamCall call(TopicFeedStatProc, "TopicFeedStatProc", req.tabletfid(), req, resp);
  const int err = SendRpc(&call);
  if (err == 0) {
    TRACE(Client, Debug, "VardelStatFeedsOnTablet: success");
  } else {
    TRACE(Client, Err, "TopicFeedStat failed, error %s(%lld), tablet %llu.%llu.%llu",
          STRERROR(std::abs(err)), static_cast<ll>(err), c, i, u);
  }
  TRACE(Client, Debug, "-- Exit VardelStatFeedsOnTablet -- table %llu.%llu.%llu", c, i, u);
  return err;
}

namespace {

// Adds one tablet's statistics into the running result.
void AddStats(const TopicFeedStatInfo& part, TopicFeedStatInfo* result, int64_t* minTs,
              int64_t* maxTs) {
  result->set_physicalsize(result->physicalsize() + part.physicalsize());
  result->set_logicalsize(result->logicalsize() + part.logicalsize());
  if (!result->has_minseq()) result->set_minseq(part.minseq());
  result->set_maxseq(part.maxseq());
  const int64_t partMin = part.has_timerange() ? part.timerange().mints() : 0;
  const int64_t partMax = part.has_timerange() ? part.timerange().maxts() : 0;
  if (partMin < *minTs) *minTs = partMin;
  if (partMax > *maxTs) *maxTs = partMax;
  result->mutable_timerange()->set_mints(*minTs);
  result->mutable_timerange()->set_maxts(*maxTs);
}

}  // namespace

int FenClient::VardelTopicFeedStat(Inode* table, const StringRef& start, const StringRef& end,
                                   TopicFeedStatInfo* result) {
  result->Clear();
  TableState* ts = TableStateOf(table);
  const std::string name = table->Name();
  std::string current(start.view());
  int64_t minTs = INT64_MAX;
  int64_t maxTs = INT64_MIN;
  int rangeTries = 0;
  while (StringRef(current.data(), current.size()).cmp(end) < 0) {
    const StringRef key(current.data(), current.size());
    TabletEntry te;
    int err = ts->GetTabletEntry(this, key, &te, false);
    if (err != 0) {
      TRACE(Client, Err, "GetTabletEntry in VardelTopicFeedStat failed with error %d", err);
      return err;
    }
    TopicFeedStatRequest req;
    *req.mutable_tabletfid() = te.fid_;
    req.set_startkey(current);
    req.set_endkey(end.data(), end.size());
    (void)AddCredentials(req.mutable_creds(), nullptr, nullptr);
    TopicFeedStatResponse resp;
    StreamCall call(TopicFeedStatProc, "TopicFeedStatProc", req.tabletfid(), req, &resp);
    err = SendRpc(&call);
    if (err == ERANGE) {
      TRACE(Client, Debug, "Table %s, ERANGE in TopicFeedStat. Retrying with new tablet",
            name.c_str());
      ts->InvalidateTabletEntry(te);
      if (++rangeTries >= TryLimit()) return ERANGE;
      continue;
    }
    if (err == ESTALE) {
      err = RelookupMovedTablet(ts, this, key, ESTALE, &te);
      if (err == ESTALE) {
        TRACE(Client, Err, "Error in TopicFeedStat for table %s, error: %s(%lld)", name.c_str(),
              STRERROR(ESTALE), static_cast<ll>(ESTALE));
      }
      if (err != 0) return err;
      TRACE(Client, Debug, "Table %s, ESTALE in TopicFeedStat operation. Retrying with new tablet.",
            name.c_str());
      continue;
    }
    if (err != 0) {
      TRACE(Client, Err, "TopicFeedStatProcRPC failed for table %s, error = %s, fid %llu.%llu.%llu",
            name.c_str(), STRERROR(std::abs(err)), static_cast<ull>(te.fid_.cid()),
            static_cast<ull>(te.fid_.cinum()), static_cast<ull>(te.fid_.uniq()));
      return err;
    }
    rangeTries = 0;
    if (resp.feedinfos_size() > 0) AddStats(resp.feedinfos(0), result, &minTs, &maxTs);
    if (resp.has_nextkey()) {
      // A next key that does not move on would ask the same tablet forever.
      if (StringRef(resp.nextkey().data(), resp.nextkey().size()).cmp(key) <= 0) return EIO;
      current = resp.nextkey();
      continue;
    }
    *result->mutable_fid() = req.tabletfid();
    std::vector<char*> hosts;
    std::vector<uint16_t> ports;
    const char* master = nullptr;
    uint16_t masterPort = 0;
    if (cidCache_.GetHostsPortsForCid(req.tabletfid().cid(), &hosts, &ports, &master,
                                      &masterPort) == 0) {
      if (master != nullptr) result->set_master(master);
      result->set_masterport(masterPort);
      for (size_t h = 0; h < hosts.size(); h++) {
        result->add_servers(hosts[h]);
        result->add_serverports(h < ports.size() ? ports[h] : 0);
      }
    }
    for (char* h : hosts) std::free(h);
    return 0;
  }
  return 0;
}

namespace {

// Marks the tablet stale after ERANGE or ESTALE, so that the caller's
// rediscovery asks the server rather than the cache.
void ForgetMovedTablet(TableState* ts, const TabletEntry& te, int err) {
  if (err == ERANGE || err == ESTALE) ts->InvalidateTabletEntry(te);
}

}  // namespace

int FenClient::VardelSubscription(Inode* table, const StringRef& key, SubscriptionRequest* req,
                                  SubscriptionResponse* resp) {
  TableState* ts = TableStateOf(table);
  req->mutable_tabletfid();
  TabletEntry te;
  int err = ts->GetTabletEntry(this, key, &te, false);
  if (err != 0) {
    TRACE(Client, Err, "GetTabletEntry in VardelSubscription failed with error %d", err);
    return err;
  }
  *req->mutable_tabletfid() = te.fid_;
  StreamCall call(ListenerSubscriptionProc, "ListenerSubscriptionProc", req->tabletfid(), *req,
                  resp);
  err = SendRpc(&call);
  ForgetMovedTablet(ts, te, err);
  if (err == ERANGE) {
    TRACE(Client, Debug, "Table %s, ERANGE in VardellSubscription.", table->Name().c_str());
  } else if (err != 0) {
    TRACE(Client, Debug, "VardelSubscription failed for table %s, error = %s, fid %llu.%llu.%llu",
          table->Name().c_str(), STRERROR(std::abs(err)), static_cast<ull>(te.fid_.cid()),
          static_cast<ull>(te.fid_.cinum()), static_cast<ull>(te.fid_.uniq()));
  }
  return err;
}

int FenClient::VardelSubscriptionAck(Inode* table, const StringRef& key,
                                     SubscriptionUpdateAck* req) {
  TableState* ts = TableStateOf(table);
  req->mutable_tabletfid();
  TabletEntry te;
  int err = ts->GetTabletEntry(this, key, &te, false);
  if (err != 0) {
    TRACE(Client, Err, "GetTabletEntry in VardelSubscriptionAck failed with error %d", err);
    return err;
  }
  *req->mutable_tabletfid() = te.fid_;
  SubscriptionUpdateAckResponse resp;
  StreamCall call(ListenerSubscrUpdateAckProc, "ListenerSubscrUpdateAckProc", req->tabletfid(),
                  *req, &resp);
  err = SendRpc(&call);
  ForgetMovedTablet(ts, te, err);
  if (err == ERANGE) {
    TRACE(Client, Debug, "Table %s, ERANGE in VardellSubscriptionAck", table->Name().c_str());
  } else if (err != 0) {
    TRACE(Client, Err, "VardelSubscriptionAck failed for table %s, error = %s, fid %llu.%llu.%llu",
          table->Name().c_str(), STRERROR(std::abs(err)), static_cast<ull>(te.fid_.cid()),
          static_cast<ull>(te.fid_.cinum()), static_cast<ull>(te.fid_.uniq()));
  }
  return err;
}

bool FenClient::VerifySnapshotInode(Inode* table) {
  TabletEntry te;
  const int err = TableStateOf(table)->GetTabletEntry(this, StringRef("a", 1), &te, false);
  if (err != 0) {
    TRACE(Client, Err, "VerifySnapshotInode: GetTabletEntry failed with error %d", err);
    return false;
  }
  int serverId = 0;
  int cacheErr = 0;
  RpcBinding* b = cidCache_.GetBinding(te.fid_.cid(), false, &serverId, &cacheErr);
  if (b == nullptr || !cidCache_.IsServerAlive(serverId)) return false;
  return cidCache_.IsSnapOrMirror(te.fid_.cid());
}

}  // namespace tyrn::fs
