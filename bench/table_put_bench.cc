// table_put_100: rows a second of 100-byte rows (a 16-byte key, one cell)
// put through apiCommonPutOrDelete in lists of 100 without flushing, then a
// waiting flush of the table, against the file client's buffered writes of
// the same bytes in calls of the row's size to the same peer, then its
// flush.
// table_put_1k: the same in MB/s with 1 KiB rows.
// table_put_memory: the peak resident memory of a fresh process that put
// 1 GiB of 1 KiB rows with dbPutThresholdMB 16, every put reply 50 ms late,
// against one that put 128 MiB; at most 1.2 means that the buffers waiting
// for replies stay within the threshold.
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_put.h"
#include "bench/harness.h"
#include "bench/peak_resident.h"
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

// A client of the cluster at `locationServer` with the table open, and the
// file `file` unless it is null; with thresholdMB above 0 as its
// dbPutThresholdMB. Lives for the program, as its client does.
PutState* NewState(uint64_t locationServer, const fs::FidMsg* file, int thresholdMB) {
  auto* st = new PutState;
  int err = 0;
  // Put buffers go out through the write queue, which the settings start.
  fs::FenClientInitParams params;
  params.dbPutThresholdMB = thresholdMB;
  st->client = OpenPlainClient("standin", locationServer, &params, &err);
  if (st->client == nullptr) std::abort();
  char* trail = nullptr;
  st->table = st->client->OpenTable("/table", &trail, &err);
  if (st->table == nullptr) std::abort();
  if (file != nullptr) {
    fs::FidMsg f = *file;
    st->file = st->client->Open(&f, &err, true);
    if (st->file == nullptr) std::abort();
  }
  return st;
}

PutState*& StateSlot() {
  static PutState* s = nullptr;
  return s;
}

PutState& State() {
  if (StateSlot() == nullptr) {
    StateSlot() = NewState(GetStandinPeer().locationServer, &GetStandinPeer().file, 0);
  }
  return *StateSlot();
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

// table_put_memory: a fresh process puts `bytes` of 1 KiB rows with a put
// threshold of 16 MiB to the peer whose put replies come late, and reports
// its peak.
constexpr const char* kPutterFlag = "--table-putter";
constexpr int kMemoryThresholdMB = 16;
constexpr uint64_t kSmallPutBytes = 128ull << 20;
constexpr uint64_t kLargePutBytes = 1ull << 30;

uint64_t PeakAfterPutting(uint64_t bytes) {
  return PeakOfFreshRun(
      {kPutterFlag, std::to_string(bytes), std::to_string(GetSlowPutPeer().locationServer)});
}

const bool kRegistered =
    Register({"table_put_100", Unit::kOpsPerSecond,
              [](uint64_t n) { return PutRows(n, kValue100); },
              [](uint64_t n) { return WriteCalls(n, 100); }, [] { State(); }}) &&
    Register({"table_put_1k", Unit::kMBps, [](uint64_t n) { return PutRows(n, kValue1k) * 1024; },
              [](uint64_t n) { return WriteCalls(n, 1024) * 1024; }, [] { State(); }}) &&
    // One round: the large side takes about a minute behind the late replies.
    Register({"table_put_memory", Unit::kMebibytes,
              [](uint64_t) { return PeakAfterPutting(kLargePutBytes); },
              [](uint64_t) { return PeakAfterPutting(kSmallPutBytes); }, [] { GetSlowPutPeer(); },
              1});

}  // namespace

bool MaybeRunTablePutter(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], kPutterFlag) != 0) return false;
  StateSlot() = NewState(std::strtoull(argv[3], nullptr, 10), nullptr, kMemoryThresholdMB);
  PutRows(std::strtoull(argv[2], nullptr, 10) >> 10, kValue1k);
  ReportPeakAndExit();
}

}  // namespace tyrn::bench
