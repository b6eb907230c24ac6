// table_get_latency: microseconds of a one-key apiCommonGet (one family, a
// 100-byte value, the tablet cached) against a bare RpcThr::SendRequest of
// the same GetRequest to the same node, its reply data received into a
// vector made ready beforehand. The batched get's own cost is the ratio's
// excess over 1.
#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/harness.h"
#include "bench/plain_client.h"
#include "bench/standin_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/batched_get_op.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/cluster/client_init_params.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::bench {
namespace {

constexpr uint16_t kTableProgram = 35;
constexpr uint16_t kGetProc = 3;
// The reply data of the row: the cell's name, version, length and value.
constexpr size_t kRowBytes = kGetValueBytes + 1 + 2 + 1 + 1 + 8 + 1;

class OneVersion final : public fs::ApiCommonRowConstraint {
 public:
  OneVersion() : fs::ApiCommonRowConstraint(false) {}
  void encodeRowConstraintMsg(fs::RowConstraint* out, bool, bool) override {
    out->set_maxversions(1);
  }
};

// A get of the row that keeps where its bytes landed.
class BenchGet final : public fs::ApiCommonGet {
 public:
  void setAllocator(uint64_t a) override { arena = a; }
  fs::ApiCommonRowConstraint* getRowConstraint() override { return &rc_; }
  void releaseRowConstraint(fs::ApiCommonRowConstraint*) override {}
  fs::FilterMsg* getFilterMsg() override { return nullptr; }
  void releaseFilterMsg(fs::FilterMsg*) override {}
  fs::StringRef* getKey() override { return &key_; }
  void releaseKey(fs::StringRef*) override {}
  int setResult(const fs::BatchedGetOp* op, const fs::GetResponse_Row& row, bool,
                fs::Arena*) override {
    data = op->payload().data() + row.offset();
    length = row.values_size() == 1 ? row.values(0).length() : 0;
    return 0;
  }
  void setEnv(void*) override {}
  void* getEnv() override { return nullptr; }

  uint64_t arena = 0;
  const char* data = nullptr;
  size_t length = 0;

 private:
  OneVersion rc_;
  fs::StringRef key_{kGetRowKey, 3};
};

struct GetState {
  fs::FenClient* client = nullptr;
  fs::Inode* table = nullptr;
};

GetState& State() {
  static GetState* s = [] {
    auto* st = new GetState;  // lives for the program, as its client does
    int err = 0;
    fs::FenClientInitParams params;
    st->client = OpenPlainClient("standin", GetStandinPeer().locationServer, &params, &err);
    if (st->client == nullptr) std::abort();
    char* trail = nullptr;
    st->table = st->client->OpenTable("/gets", &trail, &err);
    if (st->table == nullptr) std::abort();
    return st;
  }();
  return *s;
}

uint64_t BatchedGets(uint64_t n) {
  GetState& s = State();
  BenchGet g;
  std::vector<fs::ApiCommonGet*> gets{&g};
  for (uint64_t i = 0; i < n; i++) {
    g.setBatchOp(nullptr);
    g.setBatchIdx(-1);
    if (fs::apiCommonGet(gets, false, s.table, s.client, nullptr) != 0 || g.length != kRowBytes) {
      std::abort();
    }
    fs::apiCommonFreeArenas(reinterpret_cast<fs::Arena*>(g.arena));
  }
  return n;
}

// The data section goes into one vector that is ready before the call.
struct Ready {
  std::vector<char> buf = std::vector<char>(4096);
  iovec iov{};
};

int ReadyVector(void* arg, uint32_t dataLen, int* niovs, iovec** iovp) {
  auto* r = static_cast<Ready*>(arg);
  if (dataLen > r->buf.size()) return EPROTO;
  r->iov = {r->buf.data(), dataLen};
  *niovs = 1;
  *iovp = &r->iov;
  return 0;
}

uint64_t BareGets(uint64_t n) {
  GetState& s = State();
  fs::TabletEntry tablet;
  if (fs::TableStateOf(s.table)->GetTabletEntry(s.client, fs::StringRef(kGetRowKey, 3), &tablet,
                                                false) != 0) {
    std::abort();
  }
  fs::GetRequest req;
  *req.mutable_tablet() = tablet.fid_;
  req.set_schemaversion(fs::TableStateOf(s.table)->schemaVersion());
  fs::GetRequest_Row* row = req.add_keys();
  row->set_key(kGetRowKey);
  row->mutable_constraint()->set_maxversions(1);
  if (s.client->AddCredentials(req.mutable_creds(), nullptr, nullptr) != 0) std::abort();
  int serverId = 0;
  int err = 0;
  fs::RpcBinding* b = s.client->cidCache().GetBinding(tablet.fid_.cid(), true, &serverId, &err);
  if (b == nullptr) std::abort();
  Ready ready;
  fs::GetResponse resp;
  for (uint64_t i = 0; i < n; i++) {
    if (fs::RpcThr::SendRequest(b, kTableProgram, kGetProc, &req, 0, nullptr, &resp, 0, nullptr,
                                ReadyVector, &ready) != 0 ||
        resp.status() != 0 || resp.rows_size() != 1 || ready.iov.iov_len != kRowBytes) {
      std::abort();
    }
  }
  return n;
}

const bool kRegistered = Register({"table_get_latency", Unit::kMicroseconds, BatchedGets, BareGets,
                                   [] { State(); }, kSpreadRounds});

}  // namespace
}  // namespace tyrn::bench
