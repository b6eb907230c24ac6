// table_put_100: rows a second of 100-byte rows (a 16-byte key, one cell)
// put through apiCommonPutOrDelete in lists of 100 without flushing, then a
// waiting flush of the table, against the file client's buffered writes of
// the same bytes in calls of the row's size to the same peer, then its
// flush.
// table_put_1k: the same in MB/s with 1 KiB rows.
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_put.h"
#include "bench/harness.h"
#include "bench/plain_client.h"
#include "bench/standin_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/common/cluster/client_init_params.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::bench {
namespace {

// Keys in no order, as puts usually come.
std::string HashedKey(uint64_t n) {
  char k[kBenchKeyLen + 1];
  std::snprintf(k, sizeof k, "%016llx", static_cast<unsigned long long>(n * 0x9E3779B97F4A7C15ull));
  return std::string(k, kBenchKeyLen);
}
constexpr int kList = 100;
// Rows put before the table is flushed and the rows reused.
constexpr uint64_t kPool = 1 << 14;
constexpr uint64_t kWrap = 1ull << 30;
constexpr size_t kBlock = 8192;

struct PutState {
  fs::FenClient* client = nullptr;
  fs::Inode* table = nullptr;
  fs::Inode* file = nullptr;
  uint64_t offset = 0;
};

PutState& State() {
  static PutState* s = [] {
    auto* st = new PutState;  // lives for the program, as its client does
    int err = 0;
    // Put buffers go out through the write queue, which the settings start.
    fs::FenClientInitParams params;
    st->client = OpenPlainClient("standin", GetStandinPeer().locationServer, &params, &err);
    if (st->client == nullptr) std::abort();
    char* trail = nullptr;
    st->table = st->client->OpenTable("/table", &trail, &err);
    if (st->table == nullptr) std::abort();
    fs::FidMsg f = GetStandinPeer().file;
    st->file = st->client->Open(&f, &err, true);
    if (st->file == nullptr) std::abort();
    return st;
  }();
  return *s;
}

// Rows of `value` bytes of value, made once and reused after each flush.
std::vector<std::unique_ptr<BenchPut>>& Rows(size_t value) {
  static auto* rows = new std::vector<std::vector<std::unique_ptr<BenchPut>>>(2);
  auto& v = (*rows)[value > 100 ? 1 : 0];
  if (v.empty()) {
    for (uint64_t i = 0; i < kPool; i++)
      v.push_back(std::make_unique<BenchPut>(HashedKey(i), value));
  }
  return v;
}

uint64_t PutRows(uint64_t n, size_t value) {
  PutState& s = State();
  auto& rows = Rows(value);
  std::vector<fs::ApiCommonPut*> list;
  list.reserve(kList);
  uint64_t next = 0;
  for (uint64_t done = 0; done < n;) {
    list.clear();
    for (int i = 0; i < kList && done < n; i++, done++) list.push_back(rows[next++].get());
    if (fs::apiCommonPutOrDelete(list, s.table, s.client, false, false, false) != 0) std::abort();
    if (next + kList > kPool) {
      if (fs::PutsOf(s.table)->FlushPutBuffers(s.client) != 0) std::abort();
      next = 0;
    }
  }
  if (fs::PutsOf(s.table)->FlushPutBuffers(s.client) != 0) std::abort();
  return n;
}

// Buffered writes of `len` bytes a call, then a flush.
uint64_t WriteCalls(uint64_t n, size_t len) {
  PutState& s = State();
  static std::vector<char> data(1 << 10, 'w');
  for (uint64_t i = 0; i < n; i++) {
    // The vectors are cut where the write crosses an 8 KiB block.
    const size_t first = std::min<size_t>(len, kBlock - s.offset % kBlock);
    iovec iov[2] = {{data.data(), first}, {data.data() + first, len - first}};
    if (s.client->WriteBuffered(s.file, s.offset, static_cast<int>(len), first < len ? 2 : 1, iov,
                                false, false, 0, false, false) != static_cast<int>(len)) {
      std::abort();
    }
    s.offset = (s.offset + len) % kWrap;
  }
  fs::FidMsg f = GetStandinPeer().file;
  if (s.client->FlushBuffers(&f) != 0) std::abort();
  return n;
}

// The encoded-size bound of a row is its size: 16 + value + 16 + 8.
constexpr size_t kValue100 = 100 - 40;
constexpr size_t kValue1k = 1024 - 40;

const bool kRegistered =
    Register({"table_put_100", Unit::kOpsPerSecond,
              [](uint64_t n) { return PutRows(n, kValue100); },
              [](uint64_t n) { return WriteCalls(n, 100); }, [] { State(); }}) &&
    Register({"table_put_1k", Unit::kMBps, [](uint64_t n) { return PutRows(n, kValue1k) * 1024; },
              [](uint64_t n) { return WriteCalls(n, 1024) * 1024; }, [] { State(); }});

}  // namespace
}  // namespace tyrn::bench
