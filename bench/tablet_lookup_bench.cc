// tablet_lookup_latency: a tablet lookup that misses the cache (the cached
// entry is invalidated before each one, so each asks the table server and
// caches the answer afresh) against a bare RpcThr::SendRequest of the same
// TabletLookupRequest to the same node, in microseconds a call. The cache's
// and the table call's own cost is the ratio's excess over 1.
#include <cstdint>
#include <cstdlib>

#include "bench/harness.h"
#include "bench/plain_client.h"
#include "bench/standin_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::bench {
namespace {

constexpr uint16_t kTableProgram = 35;
constexpr uint16_t kTabletLookupProc = 21;
constexpr char kKey[] = "row-0042";

struct LookupState {
  fs::FenClient* client = nullptr;
  fs::Inode* table = nullptr;
};

LookupState& State() {
  static LookupState* s = [] {
    auto* st = new LookupState;  // lives for the program, as its client does
    int err = 0;
    st->client = OpenPlainClient("standin", GetStandinPeer().locationServer, nullptr, &err);
    if (st->client == nullptr) std::abort();
    char* trail = nullptr;
    st->table = st->client->OpenTable("/table", &trail, &err);
    if (st->table == nullptr) std::abort();
    return st;
  }();
  return *s;
}

void SetUp() { State(); }

uint64_t MissingLookups(uint64_t n) {
  LookupState& s = State();
  fs::TableState* t = fs::TableStateOf(s.table);
  fs::TabletEntry out;
  for (uint64_t i = 0; i < n; i++) {
    if (t->GetTabletEntry(s.client, fs::StringRef(kKey), &out, false) != 0) std::abort();
    t->InvalidateTabletEntry(out);
  }
  return n;
}

uint64_t BareLookups(uint64_t n) {
  LookupState& s = State();
  fs::TabletLookupRequest req;
  *req.mutable_table() = GetStandinPeer().table;
  req.set_key(kKey);
  if (s.client->AddCredentials(req.mutable_creds(), nullptr, nullptr) != 0) std::abort();
  int serverId = 0;
  int err = 0;
  fs::RpcBinding* b =
      s.client->cidCache().GetBinding(GetStandinPeer().table.cid(), false, &serverId, &err);
  if (b == nullptr) std::abort();
  fs::TabletLookupResponse resp;
  for (uint64_t i = 0; i < n; i++) {
    if (fs::RpcThr::SendRequest(b, kTableProgram, kTabletLookupProc, &req, 0, nullptr, &resp, 0,
                                nullptr) != 0 ||
        resp.status() != 0 || resp.desc_size() == 0) {
      std::abort();
    }
  }
  return n;
}

const bool kRegistered = Register({"tablet_lookup_latency", Unit::kMicroseconds, MissingLookups,
                                   BareLookups, SetUp, kSpreadRounds});

}  // namespace
}  // namespace tyrn::bench
