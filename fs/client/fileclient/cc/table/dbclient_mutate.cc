// The one sender of the single-row mutations. Each goes master first to the
// tablet's container and sends on every try, without asking whether the
// cache thinks the server down and without timing. A reply of 34 (the key
// left the tablet) or 116 (the tablet is gone) ends the call at once: the
// caller looks the tablet up and sends again. A refused call (38) ends it
// too. Without a master on a snapshot or mirror container a replica is
// asked, and refuses the change.
#include "fs/client/fileclient/cc/table/dbclient_mutate.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

constexpr int kMovedOrGone[] = {ESTALE, ERANGE};

// What one mutation request says in its traces and counts.
struct MutationForm {
  DBProg proc;
  const char* procName;
  const char* enter;   // table
  const char* failed;  // table, error text, tablet fid
  const char* exit;    // table, error text, error
  bool count;
  ClientCounter counter;
};

const MutationForm kCheckAndPut = {
    CheckAndPutProc,
    "CheckAndPutProc",
    "-- Enter DBCheckAndPutRPC -- table %s",
    "DBCheckAndPutRPC failed for table %s, error: %s, pfid %llu.%llu.%llu",
    "-- Exit DBCheckAndPutRPC -- table %s, error = %s(%lld)",
    false,
    ClientCounter::putnumrows};
const MutationForm kAppend = {AppendProc,
                              "AppendProc",
                              "-- Enter DBAppendRPC -- table %s",
                              "DBAppendRPC failed for table %s, error = %s, pfid %llu.%llu.%llu",
                              "-- Exit DBAppendRPC -- table %s, error = %s(%lld)",
                              true,
                              ClientCounter::appnumrows};
const MutationForm kIncrement = {
    IncrementProc,
    "IncrementProc",
    "-- Enter DBIncrementRPC -- table %s",
    "DBIncrementRPC failed for table %s, error = %s, pfid %llu.%llu.%llu",
    "-- Exit DBIncrementRPC -- table %s, error = %s(%lld)",
    true,
    ClientCounter::incrnumrows};

template <class Req, class Resp>
void TraceFailure(const MutationForm& f, Inode* inode, const std::string& name, const Req& req,
                  const Resp& resp, int err) {
  char* user = GetUserName(static_cast<int>(req.creds().uid()));
  char* text = ErrorString(inode, user, err, resp.has_accessresp() ? &resp.accessresp() : nullptr);
  const FidNums n(req.tablet());
  TRACE(Client, Err, f.failed, name.c_str(), text, n.cid, n.cinum, n.uniq);
  delete[] text;
  free(user);
}

// Sends `req` to `tablet`; `check` judges a good reply before it is handed
// out.
template <class Req, class Resp>
int SendRowMutation(FenClient* client, const MutationForm& f, Inode* inode, const FidMsg& tablet,
                    Req* req, Resp* resp, int (*check)(const Req&, const Resp&)) {
  const std::string name = inode->Name();
  TRACE(Client, Debug, f.enter, name.c_str());
  *req->mutable_tablet() = tablet;
  // Filled afresh for the calling thread on every call: a resend after a
  // move must not carry the groups twice.
  req->clear_creds();
  int err = client->AddCredentials(req->mutable_creds(), nullptr, nullptr);
  if (err != 0) {
    TRACE(Client, Err, "%s: Failed to add credentials - table: %s, err=%lld", f.procName,
          name.c_str(), static_cast<ll>(err));
  } else {
    if (f.count) AddClientCounter(f.counter, 1);
    TableCall call(f.proc, f.procName, BindingMode::kMasterFirst, req->tablet(), *req, resp);
    call.askLiveness = false;
    call.timing = false;
    call.stopStatuses = kMovedOrGone;
    call.noServerForm = NoServerForm::kCidOnly;
    err = call.Send(client);
    if (err == 0) err = check(*req, *resp);
    if (err != 0 && err != ESTALE && err != ERANGE) TraceFailure(f, inode, name, *req, *resp, err);
  }
  TRACE(Client, Debug, f.exit, name.c_str(), STRERROR(std::abs(err)), static_cast<ll>(err));
  return err;
}

template <class Req, class Resp>
int AcceptAny(const Req&, const Resp&) {
  return 0;
}

}  // namespace

uint32_t CheckAndPutChecksum(StringRef key, const char* row, size_t rowLen) {
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  const uint32_t keySum = XorCrc32::Compute({k, key.size()}, 0);
  if (rowLen == 0) return keySum;
  return keySum ^ XorCrc32::Compute({reinterpret_cast<const uint8_t*>(row), rowLen}, key.size());
}

int CheckIncrementReply(const IncrementRequest& req, const IncrementResponse& resp) {
  if (resp.cells_size() == req.amount_size()) return 0;
  TRACE(Client, Err, "DBIncrementRPC: reply of %lld cells for %lld amounts",
        static_cast<ll>(resp.cells_size()), static_cast<ll>(req.amount_size()));
  return EPROTO;
}

int FenClient::DBCheckAndPutRPC(Inode* inode, const FidMsg& tablet, CheckAndPutRequest* cnpReq,
                                CheckAndPutResponse* cnpResp) {
  return SendRowMutation(this, kCheckAndPut, inode, tablet, cnpReq, cnpResp,
                         AcceptAny<CheckAndPutRequest, CheckAndPutResponse>);
}

int FenClient::DBAppendRPC(Inode* inode, const FidMsg& tablet, AppendRequest* req,
                           AppendResponse* resp) {
  return SendRowMutation(this, kAppend, inode, tablet, req, resp,
                         AcceptAny<AppendRequest, AppendResponse>);
}

int FenClient::DBIncrementRPC(Inode* inode, const FidMsg& tablet, IncrementRequest* req,
                              IncrementResponse* resp) {
  return SendRowMutation(this, kIncrement, inode, tablet, req, resp, CheckIncrementReply);
}

}  // namespace tyrn::fs
