// Key-value files: creation, look-ups of one key and single batches of a
// key range through the request loop. The gathering scan has a loop of its
// own (kvstore_scan.cc).
#include <cerrno>

#include "fs/client/fileclient/cc/admin/kv_cookie.h"
#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_kvstore.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// A batch cut short by the server's reply space is a good batch.
int ScanStatus(const google::protobuf::MessageLite& m) {
  int s = static_cast<const KvstoreScanResponse&>(m).status();
  return s == kKvBatchFull ? 0 : s;
}

void TraceFailure(const char* op, int err, const FidMsg& fid) {
  TRACE(Client, Err, "%s failed with error %s(%lld) for fid %llu.%llu.%llu", op, STRERROR(err),
        static_cast<ll>(err), static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
        static_cast<ull>(fid.uniq()));
}

}  // namespace

int FenClient::CreateKvStore(const FidMsg* parent, const char* file, const FenClntFileAttr* fattr) {
  if (parent == nullptr || file == nullptr || fattr == nullptr) return EINVAL;
  if (!FSKeyType_IsValid(fattr->keytype)) {
    TRACE(Client, Err, "CreateKvStore %s: key type %d is not one of the four", file,
          fattr->keytype);
    return EINVAL;
  }
  CreateKvstoreRequest req;
  req.set_name(file);
  *req.mutable_parent() = *parent;
  SetattrMsg* sattr = req.mutable_sattr();
  sattr->set_mode(static_cast<uint32_t>(fattr->mode));
  sattr->set_uid(clientUid);
  sattr->set_gid(clientGid);
  if (fattr->keytype != InvalidKey) sattr->set_keytype(static_cast<FSKeyType>(fattr->keytype));
  uint32_t sec = 0, husec = 0;
  GetTime(&sec, &husec);
  TRACE(Client, Debug, "sec = %llu husec = %llu", static_cast<ull>(sec), static_cast<ull>(husec));
  sattr->mutable_mtime()->set_sec(sec);
  sattr->mutable_mtime()->set_husec(husec);
  if (int err = AddCredentials(req.mutable_creds(), nullptr, sattr)) return err;

  CreateKvstoreResponse resp;
  RpcExchange x =
      FileExchange(CreateKvstoreProc, "CreateKvstore", &req, &resp, parent, BindingMode::kMaster);
  const ProfileTail tail{" CreateKvstoreProc file", file, 0, ""};
  SetProfileTail(&x, &tail);
  int err = SendRpc(&x);
  TRACE(Client, Debug, "CreateKvstore: File %s, resp status %lld", file, static_cast<ll>(err));
  if (resp.has_child()) {
    TRACE(Client, Debug, "CreateKvstore: File %s, resp fid %llu.%llu.%llu", file,
          static_cast<ull>(resp.child().cid()), static_cast<ull>(resp.child().cinum()),
          static_cast<ull>(resp.child().uniq()));
  }
  return err;
}

int FenClient::LookupKV(const FidMsg* fid, const KvStoreKey* key,
                        KvstoreLookupResponse* lookupResp) {
  if (fid == nullptr || key == nullptr || lookupResp == nullptr) return EINVAL;
  TRACE(Client, Debug, "-- Enter LookupKV for fid %llu.%llu.%llu", static_cast<ull>(fid->cid()),
        static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()));
  KvstoreLookupRequest req;
  *req.mutable_fid() = *fid;
  *req.mutable_key() = *key;
  if (int err = AddCredentials(req.mutable_creds(), nullptr, nullptr)) return err;
  RpcExchange x = FileExchange(KvstoreLookupProc, "KvstoreLookupProc", &req, lookupResp, fid,
                               BindingMode::kReplica);
  x.profileWords = " KvstoreLookup";
  int err = SendRpc(&x);
  if (err != 0) {
    TraceFailure("LookupKV", err, *fid);
    return err;
  }
  TRACE(Client, Debug, "LookupKV: success");
  return 0;
}

int FenClient::ScanKVBatch(const FidMsg* fid, const KvStoreKey* stKey, const KvStoreKey* enKey,
                           KvstoreScanResponse* scanResp) {
  if (fid == nullptr || stKey == nullptr || scanResp == nullptr) return EINVAL;
  TRACE(Client, Debug, "-- Enter ScanKVBatch for fid %llu.%llu.%llu", static_cast<ull>(fid->cid()),
        static_cast<ull>(fid->cinum()), static_cast<ull>(fid->uniq()));
  KvstoreScanRequest req;
  *req.mutable_fid() = *fid;
  *req.mutable_startkey() = *stKey;
  if (enKey != nullptr) *req.mutable_endkey() = *enKey;
  if (int err = AddCredentials(req.mutable_creds(), nullptr, nullptr)) return err;
  RpcExchange x =
      FileExchange(KvstoreScanProc, "KvstoreScanProc", &req, scanResp, fid, BindingMode::kReplica);
  x.status = ScanStatus;
  x.profileWords = " KvstoreScan";
  int err = SendRpc(&x);
  // A caller pages on from the cookie: one that stays put would give it
  // the same batch for ever.
  if (err == 0 && scanResp->hasmore() && !CookieMoves(req, *scanResp)) err = EIO;
  if (err != 0) {
    TraceFailure("ScanKVBatch", err, *fid);
    return err;
  }
  TRACE(Client, Debug, "ScanKVBatch: success");
  return 0;
}

}  // namespace tyrn::fs
