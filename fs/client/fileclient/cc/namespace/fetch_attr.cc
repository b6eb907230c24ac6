// The attribute fetch that walks, listings and opens share.
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"

namespace tyrn::fs {

int FetchAttr(FenClient* client, const FidMsg& fidIn, FenClntFileAttr* fattr, const char* userName,
              bool fromServer) {
  // `fidIn` may be `fattr->fid`, which the cached attributes overwrite.
  const FidMsg fid = fidIn;
  if (!fromServer) {
    bool usable = false;
    if (client->itab().FillFattrFromInodeCache(fid, fattr, client->isFuseClient(), &usable) == 0 &&
        usable) {
      fattr->fid = fid;
      return 0;
    }
  }
  GetattrRequest req;
  *req.mutable_node() = fid;
  int err = client->AddCredentials(req.mutable_creds(), userName, nullptr);
  if (err != 0) return err;
  GetattrResponse resp;
  RpcExchange x = FileExchange(GetattrProc, "GetattrProc", &req, &resp, &fid, " GetAttr");
  err = client->SendRpc(&x);
  if (err != 0) return err;
  if (!resp.has_attr()) return kBadReply;
  GetAttrFromMsg(resp.attr(), fattr);
  fattr->fid = fid;
  client->itab().Cache(fid, nullptr, &resp.attr(), true);
  return 0;
}

}  // namespace tyrn::fs
