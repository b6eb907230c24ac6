// Which access rights the acting user holds on a fid, as its server says.
#include <cerrno>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {
using ll = long long;
using ull = unsigned long long;
}  // namespace

int FenClient::GetUserPermission(const FidMsg& fid, int accessBitsIn, int* accessBitsOut) {
  TRACE(Client, Debug, "GetUserPermission: enter %llu.%llu.%llu with access bits %lld",
        static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()),
        static_cast<ll>(accessBitsIn));
  PermissionRequest req;
  *req.mutable_fid() = fid;
  req.set_access(static_cast<uint32_t>(accessBitsIn));
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  PermissionResponse resp;
  RpcExchange x =
      FileExchange(PermissionProc, "GetUserPermission", &req, &resp, &fid, BindingMode::kReplica);
  const ProfileTail tail{" GetUserPermission accesbitsin", nullptr, accessBitsIn, ""};
  SetProfileTail(&x, &tail);
  err = SendRpc(&x);
  // The granted bits are the answer: a good reply without them is EIO.
  if (err == 0 && !resp.has_access()) err = EIO;
  if (err == 0) {
    *accessBitsOut = static_cast<int>(resp.access());
  } else {
    TRACE(Client, Err, "PermissionProc failed, error %s(%lld), Fid %llu.%llu.%llu", STRERROR(err),
          static_cast<ll>(err), static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
          static_cast<ull>(fid.uniq()));
  }
  TRACE(Client, Debug, "PermissionProc: exit %lld", static_cast<ll>(err));
  return err;
}

int FenClient::hasAccess(const FidMsg& fid, int accessBits) {
  int granted = 0;
  int err = GetUserPermission(fid, accessBits, &granted);
  if (err != 0) return err;
  // Exactly the bits asked: more bits than asked count as a refusal too.
  return granted == accessBits ? 0 : EACCES;
}

}  // namespace tyrn::fs
