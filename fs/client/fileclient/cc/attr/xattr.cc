// Extended attributes of a file by its fid, with the client's rule for
// their names.
#include <cerrno>
#include <cstring>
#include <string_view>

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

constexpr std::string_view kPrefixes[] = {"user", "raw", "system", "security", "trusted"};

// What differs between the three exchanges of one attribute.
struct XattrOp {
  const char* name;  // "GetXAttr", ...
  uint16_t procedure;
  const char* procName;
  BindingMode mode;
  const char* profileAfter;
};

constexpr XattrOp kGet{"GetXAttr", GetXAttrProc, "GetXAttrProc", BindingMode::kReplica, ""};
constexpr XattrOp kSet{"SetXAttr", SetXAttrProc, "SetXAttrProc", BindingMode::kMaster, " "};
constexpr XattrOp kRemove{"RemoveXAttr", RemoveXAttrProc, "RemoveXAttrProc", BindingMode::kMaster,
                          ""};

// Fills `req`'s fid, credentials and name, then runs the loop and traces
// its end. `name` is NUL-terminated.
template <class Request, class Response>
int RunXattr(FenClient* c, const XattrOp& op, const FidMsg& fid, const char* name, int nameLen,
             Request* req, Response* resp) {
  *req->mutable_node() = fid;
  int err = c->AddCredentials(req->mutable_creds(), nullptr, nullptr);
  if (err == 0) {
    req->set_name(name, static_cast<size_t>(nameLen));
    RpcExchange x = FileExchange(op.procedure, op.procName, req, resp, &fid, op.mode);
    char words[32];
    snprintf(words, sizeof words, " %s name", op.name);
    const ProfileTail tail{words, name, 0, op.profileAfter};
    SetProfileTail(&x, &tail);
    err = c->SendRpc(&x);
    if (err != 0) {
      TRACE(Client, Debug, "%s failed, error %s(%lld), Fid %llu.%llu.%llu", op.name, STRERROR(err),
            static_cast<ll>(err), static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
            static_cast<ull>(fid.uniq()));
    }
  }
  TRACE(Client, Debug, "%s: exit %lld", op.name, static_cast<ll>(err));
  return err;
}

}  // namespace

bool FenClient::IsXAttrNameValid(const char* name, int nameLen) {
  // The request carries nameLen bytes of the name: none can be read from a
  // missing name or a negative length.
  if (name == nullptr || nameLen < 0) return false;
  if (strcmp(name, "ace") == 0) return true;
  const char* dot = strchr(name, '.');
  if (dot == nullptr) {
    TRACE(Client, Err, "An XAttr name must be prefixed with user/trusted, followed by a '.'");
    return false;
  }
  const auto prefixLen = static_cast<int>(dot - name);
  if (nameLen - prefixLen <= 1) {
    TRACE(Client, Err, "XAttr name cannot be empty");
    return false;
  }
  const std::string_view prefix(name, static_cast<size_t>(prefixLen));
  for (std::string_view p : kPrefixes) {
    if (p == prefix) return true;
  }
  TRACE(Client, Err, "An XAttr name must be prefixed with user/trusted, followed by a '.'");
  return false;
}

int FenClient::GetXAttr(const FidMsg& fid, const char* name, int nameLen, GetXAttrResponse* resp) {
  TRACE(Client, Debug, "GetXAttr: enter ");
  if (!IsXAttrNameValid(name, nameLen)) return EINVAL;
  GetXAttrRequest req;
  GetXAttrResponse local;
  return RunXattr(this, kGet, fid, name, nameLen, &req, resp != nullptr ? resp : &local);
}

int FenClient::SetXAttr(const FidMsg& fid, const char* name, int nameLen, const char* value,
                        int valueLen, const FidMsg* hintFid) {
  TRACE(Client, Debug, "SetXAttr: enter ");
  if (!IsXAttrNameValid(name, nameLen) || valueLen < 0 || (value == nullptr && valueLen > 0)) {
    return EINVAL;
  }
  SetXAttrRequest req;
  if (valueLen > 0)
    req.set_value(value, static_cast<size_t>(valueLen));
  else
    req.set_value("");
  if (hintFid != nullptr) {
    TRACE(Client, Debug, "SetXAttr: Fid %llu.%llu.%llu, Adding hintAceFid: %llu.%llu.%llu",
          static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()),
          static_cast<ull>(hintFid->cid()), static_cast<ull>(hintFid->cinum()),
          static_cast<ull>(hintFid->uniq()));
    *req.mutable_hintace() = *hintFid;
  }
  SetXAttrResponse resp;
  return RunXattr(this, kSet, fid, name, nameLen, &req, &resp);
}

int FenClient::RemoveXAttr(const FidMsg& fid, const char* name, int nameLen) {
  TRACE(Client, Debug, "RemoveXAttr: enter ");
  if (!IsXAttrNameValid(name, nameLen)) return EINVAL;
  RemoveXAttrRequest req;
  RemoveXAttrResponse resp;
  return RunXattr(this, kRemove, fid, name, nameLen, &req, &resp);
}

int FenClient::ListXAttr(const FidMsg& fid, ListXAttrResponse* resp) {
  TRACE(Client, Debug, "ListXAttr: enter ");
  ListXAttrRequest req;
  *req.mutable_node() = fid;
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err == 0) {
    ListXAttrResponse local;
    RpcExchange x = FileExchange(ListXAttrProc, "ListXAttrProc", &req,
                                 resp != nullptr ? resp : &local, &fid, BindingMode::kReplica);
    x.profileWords = " ListXAttr";
    err = SendRpc(&x);
    if (err != 0) {
      TRACE(Client, Debug, "ListXAttr failed, error %s(%lld), Fid %llu.%llu.%llu", STRERROR(err),
            static_cast<ll>(err), static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
            static_cast<ull>(fid.uniq()));
    }
  }
  TRACE(Client, Debug, "ListXAttr: exit %lld", static_cast<ll>(err));
  return err;
}

}  // namespace tyrn::fs
