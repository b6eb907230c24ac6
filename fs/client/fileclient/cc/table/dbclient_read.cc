// The get and scan requests: one master-first call each, every try sent,
// whose reply data lands straight in the caller's arena or scan buffer.
// Nothing of a reply is handed out before its data are known to be what its
// rows claim: lengths and offsets inside the data, a sealed block opening to
// exactly that length. A reply that fails this is EPROTO, not retried, and
// its server stays in the cache.
#include "fs/client/fileclient/cc/table/dbclient_read.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// Past this a length is refused whatever else it is; summing stops there,
// so that no count of rows can overflow the sum.
constexpr int64_t kTooLong = kMaxReadReplyData + 1;

template <class Values>
int64_t AddValueLengths(int64_t sum, const Values& values) {
  for (const FamilyValueIndex& v : values) {
    sum += v.length();
    if (sum >= kTooLong) return kTooLong;
  }
  return sum;
}

// The section's length on the wire for `plain` bytes of data, sealed or
// not; kTooLong past what an int holds.
int64_t WireLength(int64_t plain, bool sealed) {
  if (plain >= kTooLong) return kTooLong;
  // As Security::GetEncryptedSize, in 64 bits.
  int64_t n = sealed && plain != 0 ? plain + Security::kOverhead : plain;
  return n >= kTooLong ? kTooLong : n;
}

// Checks the section the engine announces against what the rows claim.
int RefuseUnlessClaimed(const char* op, uint32_t onWire, int64_t plain, int64_t total) {
  if (total < kTooLong && static_cast<int64_t>(onWire) == total) return 0;
  TRACE(Client, Err,
        "%s: reply data of %lld bytes does not match the %lld bytes (%lld plain) its rows claim",
        op, static_cast<ll>(onWire), static_cast<ll>(total), static_cast<ll>(plain));
  return EPROTO;
}

// After a good call: claimed data must have come, within an int.
int CheckReceived(const char* op, int64_t plain, size_t received) {
  if (plain >= kTooLong) {
    TRACE(Client, Err, "%s: reply rows claim more data than a reply holds", op);
    return EPROTO;
  }
  if (plain > 0 && received == 0) {
    TRACE(Client, Err, "%s: reply rows claim %lld bytes of data but none came", op,
          static_cast<ll>(plain));
    return EPROTO;
  }
  return 0;
}

// A get's rows answered 0 point into the data with their offsets.
int CheckGetOffsets(const GetResponse& r, int64_t plain) {
  for (const GetResponse_Row& row : r.rows()) {
    if (row.row_status() != 0) continue;
    int64_t end = AddValueLengths(static_cast<int64_t>(row.offset()), row.values());
    if (end > plain) {
      TRACE(Client, Err,
            "DBGetRPC: reply row at offset %lld with %lld values passes the %lld bytes of data",
            static_cast<ll>(row.offset()), static_cast<ll>(row.values_size()),
            static_cast<ll>(plain));
      return EPROTO;
    }
  }
  return 0;
}

// What the traces of a read name: the operation and its table.
struct ReadTrace {
  bool scan;
  Inode* table;
};

void TraceReadNoServer(const RpcExchange& x, void* arg) {
  const auto* t = static_cast<const ReadTrace*>(arg);
  const FidNums n(*x.fid);
  const std::string name = t->table->Name();
  if (t->scan) {
    TRACE(Client, Err, "Scan failed on table %s, no server found for cid %llu fid %llu.%llu.%llu",
          name.c_str(), n.cid, n.cid, n.cinum, n.uniq);
  } else {
    TRACE(Client, Err, "Get failed on table %s, no server found for cid %llu fid %llu.%llu.%llu",
          name.c_str(), n.cid, n.cid, n.cinum, n.uniq);
  }
}

void TraceReadSlow(const RpcExchange&, uint32_t ip, uint32_t port, int64_t elapsedMs, void* arg) {
  const auto* t = static_cast<const ReadTrace*>(arg);
  const std::string name = t->table->Name();
  const ll a = (ip >> 24) & 0xFF, b = (ip >> 16) & 0xFF, c = (ip >> 8) & 0xFF, d = ip & 0xFF;
  if (t->scan) {
    TRACE(Client, Err, "ScanRPC for table %s, server %lld.%lld.%lld.%lld:%lld, took %lld ms",
          name.c_str(), a, b, c, d, static_cast<ll>(port), static_cast<ll>(elapsedMs));
  } else {
    TRACE(Client, Err, "GetRPC for table %s, server %lld.%lld.%lld.%lld:%lld, took %lld ms",
          name.c_str(), a, b, c, d, static_cast<ll>(port), static_cast<ll>(elapsedMs));
  }
}

// One read through the loop: every try sends, starting without data; the
// read's own no-server and slow-call texts, the slow one only after a try
// the policy accepted.
template <class Request, class Response>
int SendRead(FenClient* client, DBProg proc, const char* procName, const FidMsg& tablet,
             const Request& req, Response* resp, ReadTrace* t, RpcIovSetupCallback dataCb,
             RpcExchange::TryStep reset, void* arg) {
  TableCall call(proc, procName, BindingMode::kMasterFirst, tablet, req, resp);
  call.askLiveness = false;
  call.slowOnlyAccepted = true;
  call.noServerTrace = TraceReadNoServer;
  call.slowTrace = TraceReadSlow;
  call.traceArg = t;
  call.replyDataCb = dataCb;
  call.replyDataArg = arg;
  call.beforeTry = reset;
  call.beforeTryArg = arg;
  return call.Send(client);
}

// Each try starts without data: what an earlier try received is not this
// reply's.
void ResetGetData(RpcExchange*, void* arg) {
  auto* a = static_cast<SetupGetIovArg*>(arg);
  *a->iov = {nullptr, 0};
  a->unencryptedLen = 0;
  a->totalBytes = 0;
}

void ResetScanData(RpcExchange*, void* arg) {
  auto* a = static_cast<SetupScanIovArg*>(arg);
  a->iov = {nullptr, 0};
  a->unencryptedLen = 0;
  a->totalBytes = 0;
}

std::span<const uint8_t> BytesOf(const iovec& v) {
  return {static_cast<const uint8_t*>(v.iov_base), v.iov_len};
}

// The get's data after a good call: checked, and opened when sealed.
int FinishGet(SetupGetIovArg* a) {
  const GetResponse& r = *a->getResp;
  const int64_t plain = GetReplyDataLength(r);
  int err = CheckReceived("DBGetRPC", plain, a->iov->iov_len);
  if (err == 0) err = CheckGetOffsets(r, plain);
  if (err != 0 || !r.has_getkey() || a->iov->iov_len == 0) return err;
  auto* out = reinterpret_cast<uint8_t*>(a->allocator->Allocate(static_cast<size_t>(plain)));
  int produced = 0;
  err = Security::Decrypt(r.getkey(), BytesOf(*a->iov),
                          std::span<uint8_t>(out, static_cast<size_t>(plain)), &produced);
  if (err != 0) {
    TRACE(Client, Err,
          "DBGetRPC: Decryption failed with error %lld; iovec length %lld, buffer length %lld, "
          "returned length %d",
          static_cast<ll>(err), static_cast<ll>(a->iov->iov_len), static_cast<ll>(plain), produced);
    return EPROTO;
  }
  if (produced != plain) {
    TRACE(Client, Err, "DBGetRPC: Decryption returned unexpected length; expected %d, received %d",
          static_cast<int>(plain), produced);
    return EPROTO;
  }
  *a->iov = {out, static_cast<size_t>(plain)};
  return 0;
}

// The scan's data after a good call: checked, and opened into a buffer of
// its own when sealed. `*received` is the plain length on success.
int FinishScan(const FidMsg& tablet, SetupScanIovArg* a, size_t* received) {
  const ScanResponse& r = *a->scanResp;
  const int64_t plain = ScanReplyDataLength(r);
  int err = CheckReceived("DBScanRPC", plain, a->iov.iov_len);
  if (err != 0) return err;
  if (!r.has_scankey() || a->iov.iov_len == 0) {
    *received = a->iov.iov_len;
    return 0;
  }
  std::unique_ptr<char[]> out(new char[plain]);
  int produced = 0;
  err = Security::Decrypt(
      r.scankey(), BytesOf(a->iov),
      std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.get()), static_cast<size_t>(plain)),
      &produced);
  const FidNums n(tablet);
  if (err != 0) {
    TRACE(Client, Err,
          "DBScanRPC: Decryption failed with error %lld; iovec length %lld, buffer length %lld, "
          "returned length %d for fid %llu.%llu.%llu",
          static_cast<ll>(err), static_cast<ll>(a->iov.iov_len), static_cast<ll>(plain), produced,
          n.cid, n.cinum, n.uniq);
    return EPROTO;
  }
  if (produced != plain) {
    TRACE(Client, Err,
          "DBScanRPC: Decryption returned unexpected length; expected %d, received %d for fid "
          "%llu.%llu.%llu",
          static_cast<int>(plain), produced, n.cid, n.cinum, n.uniq);
    return EPROTO;
  }
  delete[] * a->scanBuffer;
  *a->scanBuffer = out.release();
  *a->scanBufferSize = static_cast<size_t>(plain);
  *received = static_cast<size_t>(plain);
  return 0;
}

}  // namespace

int64_t GetReplyDataLength(const GetResponse& resp) {
  int64_t sum = 0;
  for (const GetResponse_Row& row : resp.rows()) {
    if (row.row_status() == 0) sum = AddValueLengths(sum, row.values());
    if (sum >= kTooLong) return kTooLong;
  }
  return sum;
}

int64_t ScanReplyDataLength(const ScanResponse& resp) {
  int64_t sum = 0;
  for (const ScanRow& row : resp.rows()) {
    sum = AddValueLengths(sum + row.keylength(), row.values());
    if (sum >= kTooLong) return kTooLong;
  }
  return sum;
}

int SetupGetIovCB(void* cbarg, uint32_t numBytesPendingOnWire, int* niovs, iovec** iovp) {
  auto* a = static_cast<SetupGetIovArg*>(cbarg);
  a->unencryptedLen = GetReplyDataLength(*a->getResp);
  a->totalBytes = WireLength(a->unencryptedLen, a->getResp->has_getkey());
  int err =
      RefuseUnlessClaimed("DBGetRPC", numBytesPendingOnWire, a->unencryptedLen, a->totalBytes);
  if (err != 0) return err;
  const auto n = static_cast<size_t>(a->totalBytes);
  *a->iov = {a->allocator->Allocate(n), n};
  *niovs = 1;
  *iovp = a->iov;
  return 0;
}

int SetupScanIovCB(void* cbarg, uint32_t numBytesPendingOnWire, int* niovs, iovec** iovp) {
  auto* a = static_cast<SetupScanIovArg*>(cbarg);
  a->unencryptedLen = ScanReplyDataLength(*a->scanResp);
  a->totalBytes = WireLength(a->unencryptedLen, a->scanResp->has_scankey());
  int err =
      RefuseUnlessClaimed("DBScanRPC", numBytesPendingOnWire, a->unencryptedLen, a->totalBytes);
  if (err != 0) return err;
  const auto n = static_cast<size_t>(a->totalBytes);
  if (*a->scanBufferSize < n) {
    TRACE(Client, Debug,
          "SetupScanIovArg: received %lld bytes from server which is more than %lld bytes "
          "previously allocated; freeing buffer at (%p)",
          static_cast<ll>(a->unencryptedLen), static_cast<ll>(*a->scanBufferSize),
          static_cast<const void*>(*a->scanBuffer));
    delete[] * a->scanBuffer;
    *a->scanBuffer = new char[n];
    *a->scanBufferSize = n;
  }
  a->iov = {*a->scanBuffer, n};
  *niovs = 1;
  *iovp = &a->iov;
  return 0;
}

int FenClient::DBGetRPC(Inode* table, const FidMsg* tablet, GetRequest* getReq,
                        GetResponse* getResp, iovec* iov, Arena* allocator) {
  *getReq->mutable_tablet() = *tablet;
  TRACE(Client, Debug, "-- Enter DBGetRPC -- table %s, userid %llu", table->Name().c_str(),
        static_cast<ull>(getReq->creds().uid()));
  ReadTrace t{false, table};
  SetupGetIovArg arg{getReq, getResp, allocator, iov};
  int err = SendRead(this, GetProc, "GetProc", *tablet, *getReq, getResp, &t, SetupGetIovCB,
                     ResetGetData, &arg);
  if (err == 0) err = FinishGet(&arg);
  if (err != 0) *iov = {nullptr, 0};
  TRACE(Client, Debug, "-- Exit DBGetRPC -- table %s, error = %s(%lld)", table->Name().c_str(),
        STRERROR(std::abs(err)), static_cast<ll>(err));
  return err;
}

int FenClient::DBScanRPC(Inode* table, const FidMsg* tablet, ScanRequest* scanReq,
                         ScanResponse* scanResp, RpcBinding* const** outBindings,
                         int32_t* numBindings, char** buffer, size_t* bufferSize,
                         size_t* bytesCopied) {
  TRACE(Client, Debug, "-- Enter DBScanRPC -- table %s", table->Name().c_str());
  *scanReq->mutable_tablet() = *tablet;
  *bytesCopied = 0;
  ReadTrace t{true, table};
  SetupScanIovArg arg{scanReq, scanResp, buffer, bufferSize};
  int err = SendRead(this, ScanProc, "ScanProc", *tablet, *scanReq, scanResp, &t, SetupScanIovCB,
                     ResetScanData, &arg);
  size_t received = 0;
  if (err == 0) err = FinishScan(*tablet, &arg, &received);
  if (err == 0) *bytesCopied = received;
  TRACE(Client, Debug, "-- Exit DBScanRPC -- table %s, error = %s(%lld)", table->Name().c_str(),
        STRERROR(std::abs(err)), static_cast<ll>(err));
  if (outBindings != nullptr) {
    int n = 0;
    int cacheErr = 0;
    *outBindings =
        err == 0 ? cidCache_.GetAllBindings(tablet->cid(), true, &n, &cacheErr) : nullptr;
    if (*outBindings == nullptr) n = 0;
    if (numBindings != nullptr) *numBindings = n;
  }
  return err;
}

}  // namespace tyrn::fs
