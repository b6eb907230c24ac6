// The put call: one request of row records and their bytes to the master of
// the tablet's container, with the rows sealed on wire-secure tables.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

constexpr size_t kSealPage = 8192;

// The rows of one call, sealed once, on the first try that has a binding.
struct SealedRows {
  std::span<iovec> plain;
  std::vector<iovec> pages;
  PutRequest* req = nullptr;
  const std::string* table = nullptr;
  bool done = false;

  ~SealedRows() {
    if (!pages.empty()) FreeRegIov(pages.data(), static_cast<int>(pages.size()));
  }
};

int SealRows(RpcExchange* x, RpcBinding* binding, void* arg) {
  auto* s = static_cast<SealedRows*>(arg);
  if (s->done) return 0;
  s->done = true;
  size_t plainLen = 0;
  for (const iovec& v : s->plain) plainLen += v.iov_len;
  const int sealedSize = Security::GetEncryptedSize(static_cast<int>(plainLen));
  const size_t n = (static_cast<size_t>(sealedSize) + kSealPage - 1) / kSealPage;
  Key key;
  if (!binding->GetSessionKey(&key)) Security::GenerateRandomKey(&key);
  if (!key.has_key()) {
    TRACE(Client, Err, "Key has no data");
    return EIO;
  }
  if (key.key().empty()) {
    TRACE(Client, Err, "Key size of 0 is not valid");
    return EIO;
  }
  s->pages.resize(n);
  if (n > 0) AllocRegIov(s->pages.data(), static_cast<int>(n), static_cast<int>(kSealPage));
  int sealedLen = 0;
  if (n > 0) {
    const int rc = Security::Encrypt(key, s->plain, s->pages, &sealedLen);
    if (rc != 0) {
      TRACE(Client, Err, "Encryption failed with return code %d", rc);
      return EIO;
    }
  }
  size_t left = static_cast<size_t>(sealedLen);
  for (iovec& v : s->pages) {
    v.iov_len = left < kSealPage ? left : kSealPage;
    left -= v.iov_len;
  }
  s->req->set_encryptedlength(static_cast<uint32_t>(sealedLen));
  s->req->mutable_putkey()->set_key(key.key());
  TRACE(Client, Debug,
        "DBPutRPC: Sending encrypted data of length %lld in %lld iovecs, with encrypted length "
        "%lld, using %lld iovecs, using a key of length %lld",
        static_cast<ll>(plainLen), static_cast<ll>(s->plain.size()), static_cast<ll>(sealedLen),
        static_cast<ll>(n), static_cast<ll>(key.key().size()));
  x->requestData = std::span<iovec>(s->pages.data(), s->pages.size());
  return 0;
}

void NoServer(const RpcExchange& x, void* arg) {
  TRACE(Client, Err, "DBPutRPC failed on table %s, no server found for cid %llu",
        static_cast<const std::string*>(arg)->c_str(),
        static_cast<unsigned long long>(x.fid->cid()));
}

void SlowPut(const RpcExchange& /*x*/, uint32_t ip, uint32_t port, int64_t ms, void* arg) {
  TRACE(Client, Err, "PutRPC for table %s, server %lld.%lld.%lld.%lld:%lld, took %lld ms",
        static_cast<const std::string*>(arg)->c_str(), static_cast<ll>((ip >> 24) & 0xFF),
        static_cast<ll>((ip >> 16) & 0xFF), static_cast<ll>((ip >> 8) & 0xFF),
        static_cast<ll>(ip & 0xFF), static_cast<ll>(port), static_cast<ll>(ms));
}

}  // namespace

int FenClient::DBPutRPC(Inode* table, const FidMsg& tablet, PutRequest* req, PutResponse* resp,
                        int niov, iovec* iov) {
  const std::string name = table->Name();
  const FidNums n(tablet);
  TRACE(Client, Debug, "-- Enter DBPutRPC -- table %s, tablet%llu.%llu.%llu, rows = %lld",
        name.c_str(), n.cid, n.cinum, n.uniq, static_cast<ll>(req->compressedrows_size()));
  *req->mutable_tablet() = tablet;
  req->clear_encryptedlength();
  req->clear_putkey();
  TableCall call(PutProc, "PutProc", BindingMode::kMaster, req->tablet(), *req, resp);
  call.requestData = std::span<iovec>(iov, niov > 0 ? static_cast<size_t>(niov) : 0);
  call.noServerTrace = NoServer;
  call.slowTrace = SlowPut;
  call.traceArg = const_cast<std::string*>(&name);
  SealedRows sealed;
  FenClntFileAttr attrs;
  table->CopyAttrs(&attrs);
  if (dataSecurityOn_ && attrs.wireSecurityEnabled) {
    sealed.plain = call.requestData;
    sealed.req = req;
    call.afterBinding = SealRows;
    call.afterBindingArg = &sealed;
  }
  const int err = call.Send(this);
  AddClientCounter(ClientCounter::putnumrows, req->compressedrows_size());
  TRACE(Client, Debug, "-- Exit DBPutRPC -- table %s, error = %s(%lld),rows = %lld", name.c_str(),
        STRERROR(std::abs(err)), static_cast<ll>(err), static_cast<ll>(req->compressedrows_size()));
  return err;
}

}  // namespace tyrn::fs
