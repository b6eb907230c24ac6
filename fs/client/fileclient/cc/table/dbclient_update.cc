// The update-and-get senders: master mode, every try sent. The row data
// travel sealed on a wire-secure table of a client with data security on,
// sealed once per call and resent as they are. Before each send the rows'
// mutations count in the client's put statistics. A refused call (38) ends
// it. Procedure 8 traces a slow call after an accepted try; procedure 9 is
// not timed.
#include "fs/client/fileclient/cc/table/dbclient_update.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/putbuffer.h"
#include "fs/client/fileclient/cc/table/sealed_pages.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/rpc/rpc_binding.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr int kRejectedCall = 38;

struct UpdateTry {
  bool json;
  const std::string* name;
  int rows;             // mutations of the first request row
  SealedPages* sealed;  // null: the data go in the clear
};

int BeforeSend(RpcExchange* x, RpcBinding* binding, void* arg) {
  auto* t = static_cast<UpdateTry*>(arg);
  if (t->sealed != nullptr) {
    if (int err = SealOnFirstBinding(x, binding, t->sealed); err != 0) return err;
  }
  AddClientCounter(ClientCounter::putnumrows, t->rows);
  return 0;
}

void StampUpdate(void* request, uint32_t sealedLen, const std::string& key) {
  auto* req = static_cast<UpdateAndGetRequest*>(request);
  req->set_encryptedlength(sealedLen);
  req->mutable_putencryptkey()->set_key(key);
}

void NoServer(const RpcExchange& x, void* arg) {
  const auto* t = static_cast<const UpdateTry*>(arg);
  const auto cid = static_cast<ull>(x.fid->cid());
  if (t->json) {
    TRACE(Client, Err, "DBJsonUpdateAndGetRPC failed on table %s, no server found for cid %llu",
          t->name->c_str(), cid);
  } else if (x.numTries == 0) {
    TRACE(Client, Err, "DBUpdateAndGetRPC failed on table %s, no server found for cid %llu",
          t->name->c_str(), cid);
  }
}

void SlowUpdate(const RpcExchange&, uint32_t ip, uint32_t port, int64_t ms, void* arg) {
  TRACE(Client, Err,
        "DBUpdateAndGetRPC for table %s, server %lld.%lld.%lld.%lld:%lld, took %lld ms",
        static_cast<const UpdateTry*>(arg)->name->c_str(), static_cast<ll>((ip >> 24) & 0xFF),
        static_cast<ll>((ip >> 16) & 0xFF), static_cast<ll>((ip >> 8) & 0xFF),
        static_cast<ll>(ip & 0xFF), static_cast<ll>(port), static_cast<ll>(ms));
}

void TraceRejected(const RpcExchange& x, const std::string& name) {
  uint64_t p = x.binding != nullptr ? x.binding->GetPeer() : 0;
  const auto ip = static_cast<uint32_t>(p >> 32);
  TRACE(Client, Err,
        "DBUpdateAndGetRPC for table %s, server %lld.%lld.%lld.%lld:%lld retry %lld failed with "
        "err %lld",
        name.c_str(), static_cast<ll>((ip >> 24) & 0xFF), static_cast<ll>((ip >> 16) & 0xFF),
        static_cast<ll>((ip >> 8) & 0xFF), static_cast<ll>(ip & 0xFF), static_cast<ll>(p & 0xFFFF),
        static_cast<ll>(x.numTries), static_cast<ll>(kRejectedCall));
}

int SendUpdate(FenClient* client, bool json, bool sealData, Inode* inode, const FidMsg& tablet,
               UpdateAndGetRequest* req, UpdateAndGetResponse* resp, int niov, const iovec* iov) {
  const std::string name = inode->Name();
  const int rows = req->rows_size() > 0 ? req->rows(0).mutations_size() : 0;
  if (json) {
    TRACE(Client, Debug, "-- Enter DBJsonUpdateAndGetRPC -- table %s", name.c_str());
  }
  *req->mutable_tablet() = tablet;
  req->clear_creds();
  req->clear_encryptedlength();
  req->clear_putencryptkey();
  int err = client->AddCredentials(req->mutable_creds(), nullptr, nullptr);
  if (!json) {
    const FidNums n(tablet);
    TRACE(Client, Debug,
          "-- Enter DBUpdateAndGetRPC -- table %s, userid %llu, tablet%llu.%llu.%llu, rows size "
          "= %lld, compressedRowWithCond size = %lld",
          name.c_str(), static_cast<ull>(req->creds().uid()), n.cid, n.cinum, n.uniq,
          static_cast<ll>(req->rows_size()), static_cast<ll>(rows));
  }
  if (err != 0) {
    TRACE(Client, Err, "Failed to add credentials - table: %s, err=%lld", name.c_str(),
          static_cast<ll>(err));
    return err;
  }
  TableCall call(json ? JsonUpdateAndGetProc : UpdateAndGetProc,
                 json ? "JsonUpdateAndGetProc" : "UpdateAndGetProc", BindingMode::kMaster,
                 req->tablet(), *req, resp);
  call.requestData =
      std::span<iovec>(const_cast<iovec*>(iov), niov > 0 ? static_cast<size_t>(niov) : 0);
  call.askLiveness = false;
  if (json) {
    call.timing = false;
  } else {
    call.slowOnlyAccepted = true;
    call.slowTrace = SlowUpdate;
  }
  SealedPages sealed;
  UpdateTry t{json, &name, rows, nullptr};
  if (sealData) {
    sealed.plain = call.requestData;
    sealed.traceName = json ? "DBJsonUpdateAndGetRPC" : "DBUpdateAndGetRPC";
    sealed.stamp = StampUpdate;
    sealed.request = req;
    t.sealed = &sealed;
  }
  call.afterBinding = BeforeSend;
  call.afterBindingArg = &t;
  call.noServerTrace = NoServer;
  call.traceArg = &t;
  err = call.Send(client);
  if (err == kRejectedCall && !json) TraceRejected(call, name);
  if (json) {
    TRACE(Client, Debug, "-- Exit DBJsonUpdateAndGetRPC -- table %s, error = %s(%lld)",
          name.c_str(), STRERROR(std::abs(err)), static_cast<ll>(err));
  } else {
    TRACE(Client, Debug, "-- Exit DBUpdateAndGetRPC -- table %s, error = %s(%lld), rows = %lld",
          name.c_str(), STRERROR(std::abs(err)), static_cast<ll>(err), static_cast<ll>(rows));
  }
  return err;
}

bool SealsData(bool securityOn, Inode* inode) {
  if (!securityOn) return false;
  FenClntFileAttr attrs;
  inode->CopyAttrs(&attrs);
  return attrs.wireSecurityEnabled;
}

}  // namespace

UpdatePages::~UpdatePages() {
  if (!iovs_.empty()) FreeRegIov(iovs_.data(), niovs());
}

bool UpdatePages::Allocate(int64_t total) {
  if (total < 0 || total > kMaxBytes) return false;
  total_ = total;
  const auto n = static_cast<size_t>((total + kPageSize - 1) / kPageSize);
  iovs_.resize(n);
  if (n > 0) AllocRegIov(iovs_.data(), niovs(), static_cast<int>(kPageSize));
  return true;
}

void UpdatePages::Add(StringRef bytes) {
  if (bytes.size() == 0) return;
  CreateIov(bytes.data(), bytes.size(), iovs_.data(), niovs(), curIov_, curOff_);
}

uint32_t UpdatePages::Finish() {
  if (iovs_.empty()) return 0;
  const auto last = static_cast<size_t>(total_ - static_cast<int64_t>(iovs_.size() - 1) *
                                                     static_cast<int64_t>(kPageSize));
  iovs_.back().iov_len = last;
  return ComputeCRC(0, 0, niovs() - 1, last, iovs_.data(), niovs());
}

int FenClient::DBUpdateAndGetRPC(Inode* inode, const FidMsg& tablet, UpdateAndGetRequest* uagReq,
                                 UpdateAndGetResponse* uagResp, int niov, const iovec* iov) {
  return SendUpdate(this, false, SealsData(dataSecurityOn_, inode), inode, tablet, uagReq, uagResp,
                    niov, iov);
}

int FenClient::DBJsonUpdateAndGetRPC(Inode* inode, const FidMsg& tablet,
                                     UpdateAndGetRequest* uagReq, UpdateAndGetResponse* uagResp,
                                     int niov, const iovec* iov) {
  return SendUpdate(this, true, SealsData(dataSecurityOn_, inode), inode, tablet, uagReq, uagResp,
                    niov, iov);
}

}  // namespace tyrn::fs
