// The table-level lookups: the tablet holding a key, a tablet's partition
// start keys, a list of tablets, and the master binding of a container.
#include "fs/client/fileclient/cc/table/dbclient.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/slow_timer.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_admin.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_DBCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

struct TracedKey {
  explicit TracedKey(StringRef key) { DumpPrintableString(key, text, sizeof text); }
  char text[kTracedKeyLen];
};

StringRef RefOf(const std::string& s) { return StringRef(s.data(), s.size()); }

// A tablet description is usable when it names a tablet and a range that
// holds `key`.
bool HoldsKey(const TabletDesc& d, StringRef key) {
  if (!d.has_fid() || d.fid().cid() == 0) return false;
  StringRef start = RefOf(d.startkey());
  StringRef end = RefOf(d.endkey());
  if (!end.empty() && end.cmp(start) <= 0) return false;
  if (key.cmp(start) < 0) return false;
  return end.empty() || key.cmp(end) < 0;
}

// What the lookup traces show of their table and key.
struct LookupTrace {
  LookupTrace(Inode* table, StringRef key) : n(table->primaryFid()), name(table->Name()), k(key) {}
  FidNums n;
  std::string name;
  TracedKey k;
};

// One thread's tablet lookup request and reply.
struct TabletLookupMessages {
  TabletLookupRequest req;
  TabletLookupResponse resp;
};

// The table, the key and the caller's credentials; the credentials' error.
int FillLookup(FenClient* client, Inode* table, StringRef key, TabletLookupRequest* req) {
  *req->mutable_table() = table->primaryFid();
  req->set_key(key.data_, key.size_);
  return client->AddCredentials(req->mutable_creds(), nullptr, nullptr);
}

}  // namespace

int FenClient::LookupTabletRPC(Inode* table, StringRef key, TabletEntry* te, bool isIncrBL) {
  SlowTimer timer;
  const FidMsg& tfid = table->primaryFid();
  // Made only for a trace that prints: a lookup that traces nothing pays
  // for no copy of the name and no rendering of the key.
  std::optional<LookupTrace> traced;
  auto t = [&]() -> const LookupTrace& {
    if (!traced) traced.emplace(table, key);
    return *traced;
  };
  TRACE(Client, Debug,
        " -- Enter LookupTablet RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu",
        t().k.text, t().name.c_str(), t().n.cid, t().n.cinum, t().n.uniq);
  // Kept per thread: cleared messages keep their parts, so that a lookup
  // allocates nothing for its request and its reply once warm.
  thread_local TabletLookupMessages messages;
  TabletLookupRequest& req = messages.req;
  TabletLookupResponse& resp = messages.resp;
  req.Clear();
  resp.Clear();
  int err = FillLookup(this, table, key, &req);
  if (err == 0) {
    TRACE(Client, Debug, " -- Enter LookupTablet RPC key=[%s], table name=%s, send rpc", t().k.text,
          t().name.c_str());
    TableCall call(TabletLookupProc, "TabletLookupProc", BindingMode::kReplica, tfid, req, &resp);
    err = call.Send(this);
    TRACE(Client, Debug, " -- Enter LookupTablet RPC key=[%s], table name=%s, rpc done", t().k.text,
          t().name.c_str());
  }
  if (err == 0 && (resp.desc_size() == 0 || !HoldsKey(resp.desc(0), key))) {
    // A good status must carry the tablet of the key; anything else is not
    // cached.
    TRACE(Client, Err, "LookupTabletRPC reply without a tablet holding the key for table %s",
          t().name.c_str());
    err = EIO;
  }
  if (err != 0) {
    TRACE(Client, Err,
          "LookupTabletRPC failed for key=[%s], table name=%s, table fid = %llu.%llu.%llu",
          t().k.text, t().name.c_str(), t().n.cid, t().n.cinum, t().n.uniq);
    TRACE(Client, Err, " -> error %s(%lld)", STRERROR(std::abs(err)), static_cast<ll>(err));
  } else {
    const TabletDesc& d = resp.desc(0);
    te->SetStartKey(RefOf(d.startkey()));
    te->SetEndKey(RefOf(d.endkey()));
    te->fid_ = d.fid();
    if (ll ms = timer.SlowMs(); ms >= 0) {
      TRACE(Client, Err, "LookupTablet RPC for table %s took %lld ms", t().name.c_str(), ms);
    }
    if (isIncrBL) err = LookupPartitionRPC(table, te);
  }
  TRACE(Client, Debug,
        " -- Exit LookupTablet -- RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu, error "
        "= %lld",
        t().k.text, t().name.c_str(), t().n.cid, t().n.cinum, t().n.uniq, static_cast<ll>(err));
  return err;
}

int FenClient::LookupPartitionRPC(Inode* table, TabletEntry* te) {
  SlowTimer timer;
  const std::string name = table->Name();
  const FidNums tablet(te->fid_);
  TRACE(Client, Debug, " -- Enter LookupPartitionRPC : table name=%s, tablet fid = %llu.%llu.%llu",
        name.c_str(), tablet.cid, tablet.cinum, tablet.uniq);
  GetPartitionSplitsRequest req;
  GetPartitionSplitsResponse resp;
  int err = AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err == 0) {
    *req.mutable_tablet() = te->fid_;
    TableCall call(GetPartitionSplitsProc, "GetPartitionSplitsProc", BindingMode::kMasterFirst,
                   te->fid_, req, &resp);
    err = call.Send(this);
  }
  if (err != 0) {
    TRACE(Client, Err,
          "LookupPartitionRPC failed for table name=%s, tablet fid = %llu.%llu.%llu, error = %lld",
          name.c_str(), tablet.cid, tablet.cinum, tablet.uniq, static_cast<ll>(err));
  } else {
    // Replaces what an earlier fill left, so that the keys are never leaked.
    for (int i = 0; i < te->curIdx_; i++) {
      if (!te->partitionStartKeys_[i].empty()) te->partitionStartKeys_[i].FreeCopy();
    }
    delete[] te->partitionStartKeys_;
    te->curIdx_ = 0;
    te->partitionStartKeys_ = new StringRef[resp.startkeys_size()];
    for (const std::string& k : resp.startkeys()) {
      te->partitionStartKeys_[te->curIdx_].CopyMem(RefOf(k), nullptr);
      te->curIdx_++;
    }
  }
  const FidNums n(table->primaryFid());
  TRACE(Client, Debug,
        " -- Exit LookupPartitionRPC table name=%s table fid = %llu.%llu.%llu, error = %lld",
        name.c_str(), n.cid, n.cinum, n.uniq, static_cast<ll>(err));
  if (err == 0) {
    if (ll ms = timer.SlowMs(); ms >= 0) {
      TRACE(Client, Err, "LookupPartition RPC for table %s took %lld ms", name.c_str(), ms);
    }
  }
  return err;
}

int FenClient::GetTabletsRPC(Inode* table, StringRef key, int numFids,
                             TabletLookupResponse* lookupResp) {
  const FidMsg& tfid = table->primaryFid();
  const LookupTrace t(table, key);
  TRACE(Client, Debug,
        " -- Enter GetTablets RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu", t.k.text,
        t.name.c_str(), t.n.cid, t.n.cinum, t.n.uniq);
  TabletLookupRequest req;
  // A count below one would go out as a huge unsigned count.
  int err = numFids < 1 ? EINVAL : FillLookup(this, table, key, &req);
  if (err == 0) {
    req.set_numfids(static_cast<uint32_t>(numFids));
    TableCall call(TabletLookupProc, "TabletLookupProc", BindingMode::kReplica, tfid, req,
                   lookupResp);
    err = call.Send(this);
  }
  if (err != 0) {
    TRACE(Client, Err,
          "GetTabletsRPC failed for key=[%s], table name=%s, table fid = %llu.%llu.%llu, error = "
          "%lld",
          t.k.text, t.name.c_str(), t.n.cid, t.n.cinum, t.n.uniq, static_cast<ll>(err));
  }
  TRACE(Client, Debug,
        " -- Exit GetTablets RPC key=[%s], table name=%s, table fid = %llu.%llu.%llu, error = "
        "%lld",
        t.k.text, t.name.c_str(), t.n.cid, t.n.cinum, t.n.uniq, static_cast<ll>(err));
  return err;
}

int FenClient::GetMasterServerId(const FidMsg& fid, RpcBinding** outBinding) {
  int serverId = 0;
  int err = 0;
  RpcBinding* b = cidCache_.GetBinding(fid.cid(), true, &serverId, &err);
  if (b == nullptr) return err != 0 ? err : EAGAIN;
  if (!cidCache_.IsServerAlive(serverId)) return EAGAIN;
  *outBinding = b;
  return 0;
}

}  // namespace tyrn::fs
