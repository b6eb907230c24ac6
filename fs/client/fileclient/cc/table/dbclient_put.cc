// The put call: one request of row records and their bytes to the master of
// the tablet's container, with the rows sealed on wire-secure tables.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/sealed_pages.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

void StampPut(void* request, uint32_t sealedLen, const std::string& key) {
  auto* req = static_cast<PutRequest*>(request);
  req->set_encryptedlength(sealedLen);
  req->mutable_putkey()->set_key(key);
}

// The traces name the table; its name is read only for a trace.
std::string TableName(void* arg) { return static_cast<const Inode*>(arg)->Name(); }

void NoServer(const RpcExchange& x, void* arg) {
  TRACE(Client, Err, "DBPutRPC failed on table %s, no server found for cid %llu",
        TableName(arg).c_str(), static_cast<unsigned long long>(x.fid->cid()));
}

void SlowPut(const RpcExchange& /*x*/, uint32_t ip, uint32_t port, int64_t ms, void* arg) {
  TRACE(Client, Err, "PutRPC for table %s, server %lld.%lld.%lld.%lld:%lld, took %lld ms",
        TableName(arg).c_str(), static_cast<ll>((ip >> 24) & 0xFF),
        static_cast<ll>((ip >> 16) & 0xFF), static_cast<ll>((ip >> 8) & 0xFF),
        static_cast<ll>(ip & 0xFF), static_cast<ll>(port), static_cast<ll>(ms));
}

}  // namespace

int FenClient::DBPutRPC(Inode* table, const FidMsg& tablet, PutRequest* req, PutResponse* resp,
                        int niov, iovec* iov) {
  const FidNums n(tablet);
  TRACE(Client, Debug, "-- Enter DBPutRPC -- table %s, tablet%llu.%llu.%llu, rows = %lld",
        table->Name().c_str(), n.cid, n.cinum, n.uniq, static_cast<ll>(req->compressedrows_size()));
  *req->mutable_tablet() = tablet;
  req->clear_encryptedlength();
  req->clear_putkey();
  TableCall call(PutProc, "PutProc", BindingMode::kMaster, req->tablet(), *req, resp);
  call.requestData = std::span<iovec>(iov, niov > 0 ? static_cast<size_t>(niov) : 0);
  call.noServerTrace = NoServer;
  call.slowTrace = SlowPut;
  call.traceArg = table;
  SealedPages sealed;
  // Rows are sealed only on a secure connection to a wire-secure table.
  bool seal = false;
  if (dataSecurityOn_) {
    FenClntFileAttr attrs;
    table->CopyAttrs(&attrs);
    seal = attrs.wireSecurityEnabled;
  }
  if (seal) {
    sealed.plain = call.requestData;
    sealed.traceName = "DBPutRPC";
    sealed.stamp = StampPut;
    sealed.request = req;
    call.afterBinding = SealOnFirstBinding;
    call.afterBindingArg = &sealed;
  }
  const int err = call.Send(this);
  AddClientCounter(ClientCounter::putnumrows, req->compressedrows_size());
  TRACE(Client, Debug, "-- Exit DBPutRPC -- table %s, error = %s(%lld),rows = %lld",
        table->Name().c_str(), STRERROR(std::abs(err)), static_cast<ll>(err),
        static_cast<ll>(req->compressedrows_size()));
  return err;
}

}  // namespace tyrn::fs
