// Removing a name that is not a directory, removing a volume link, and
// unmounting a volume: one update each to the parent directory's master.
#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/name_changes.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// The request of `Request` type that names `name` of `parent`, with the
// credentials of `userName` (null: the acting user), sent through the loop.
template <class Request, class Response>
int SendRemoval(FenClient* c, uint16_t proc, const char* procName, const FidMsg* parent,
                const char* name, const char* userName, const std::string& words, Response* resp) {
  Request req;
  *req.mutable_parent() = *parent;
  req.set_name(name);
  int err = c->AddCredentials(req.mutable_creds(), userName, nullptr);
  if (err != 0) return err;
  RpcExchange x = UpdateExchange(proc, procName, &req, resp, parent, words);
  return c->SendRpc(&x);
}

}  // namespace

int FenClient::Unlink(const FidMsg* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return EINVAL;
  UnlinkResponse resp;
  int err = SendRemoval<UnlinkRequest>(this, UnlinkProc, "UnlinkProc", parent, name, nullptr,
                                       std::string(" Unlink File ") + name, &resp);
  if (err == 0) {
    TRACE(Client, Debug, "Unlink: File %s, Success", name);
  } else {
    TRACE(Client, Err, "Unlink failed for file %s, error %s(%lld)", name, STRERROR(err),
          static_cast<ll>(err));
  }
  return err;
}

int FenClient::deleteVolLink(const FidMsg* parent, const char* linkName) {
  if (parent == nullptr || linkName == nullptr) return EINVAL;
  VolLinkRemoveResponse resp;
  int err = SendRemoval<VolLinkRemoveRequest>(
      this, VolLinkRemoveProc, "VolLinkRemoveProc", parent, linkName, nullptr,
      std::string(" VolLinkRemove vLink ") + linkName, &resp);
  if (err != 0) {
    FidWords f(*parent);
    TRACE(Client, Err, "deleteVolLink failed for VolLink %s, error %s(%lld) for fid %llu.%llu.%llu",
          linkName, STRERROR(err), static_cast<ll>(err), f.cid, f.cinum, f.uniq);
  }
  return err;
}

int FenClient::UnmountVolume(const FidMsg* parent, const char* entryName, const char* volName,
                             const char* userName) {
  if (parent == nullptr || entryName == nullptr || volName == nullptr) return EINVAL;
  VolUnmountResponse resp;
  int err = SendRemoval<VolUnmountRequest>(
      this, VolUnmountProc, "VolUnmountProc", parent, entryName, userName,
      std::string(" VolUnmount volume DirEntry ") + entryName, &resp);
  if (err != 0) {
    FidWords f(*parent);
    TRACE(Client, Err,
          "Unmount volume failed, could not unmount volume DirEntry %s, error %s(%lld), for parent "
          "fid %llu.%llu.%llu",
          entryName, STRERROR(err), static_cast<ll>(err), f.cid, f.cinum, f.uniq);
    return err;
  }
  // Walks through links to the volume resolve it anew.
  cidCache_.RemoveVolume(volName);
  return 0;
}

}  // namespace tyrn::fs
