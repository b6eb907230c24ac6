// bulkload_rows: rows a second of full bulk loads of 500,000 rows (a 16-byte
// key and one 100-byte cell in one plain family) over four tablets, from the
// first AppendRow to the return of FinishBulkLoad, against buffered puts of
// the same rows (apiCommonPutOrDelete in lists of 100, a waiting flush at
// each reuse of the put pool and at the end) into a table of the same
// layout that is not in bulk-load mode, on the same stand-in.
// spill_write: MB/s of writing a 32 MiB incremental spill of one plain
// family (the writer's Init, WriteToFile and FlushFile), against buffered
// writes of the same bytes in 1 MiB calls and a flush.
#include <sys/uio.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_put.h"
#include "bench/harness.h"
#include "bench/plain_client.h"
#include "bench/standin_peer.h"
#include "fs/client/fileclient/cc/bulkload/bulk_loader.h"
#include "fs/client/fileclient/cc/bulkload/bulk_spill.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/bulk_load_row.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/cluster/client_init_params.h"
#include "fs/common/rowfmt/cell_encoder.h"

namespace tyrn::bench {
namespace {

constexpr uint64_t kLoadRows = 500'000;
constexpr size_t kValue = 100;
constexpr int kList = 100;
constexpr uint64_t kPool = 1 << 16;
constexpr uint64_t kSpillBytes = 32 << 20;
constexpr uint64_t kCall = 1 << 20;
constexpr uint64_t kWrap = 1ull << 30;
constexpr uint64_t kBlock = 8192;

struct LoadState {
  fs::FenClient* client = nullptr;
  fs::Inode* bulk = nullptr;
  fs::Inode* table = nullptr;
  fs::Inode* file = nullptr;
  uint64_t offset = 0;
  std::string keys;  // kLoadRows keys of kBenchKeyLen bytes, ascending
  std::string cell;  // the one cell every row carries
};

void AppendTo(void* arg, const char* bytes, size_t len) {
  static_cast<std::string*>(arg)->append(bytes, len);
}

// Keys spread evenly over the key space, so over the four tablets.
std::string SortedKey(uint64_t i, uint64_t rows) {
  char k[kBenchKeyLen + 1];
  std::snprintf(k, sizeof k, "%016" PRIx64, i * (UINT64_MAX / rows));
  return std::string(k, kBenchKeyLen);
}

LoadState& State() {
  static LoadState* s = [] {
    auto* st = new LoadState;  // lives for the program, as its client does
    int err = 0;
    fs::FenClientInitParams params;
    st->client = OpenPlainClient("standin", GetStandinPeer().locationServer, &params, &err);
    if (st->client == nullptr) std::abort();
    char* trail = nullptr;
    st->bulk = st->client->OpenTable("/bulk", &trail, &err);
    st->table = st->client->OpenTable("/table", &trail, &err);
    if (st->bulk == nullptr || st->table == nullptr) std::abort();
    fs::FidMsg f = GetStandinPeer().file;
    st->file = st->client->Open(&f, &err, true);
    if (st->file == nullptr) std::abort();
    for (uint64_t i = 0; i < kLoadRows; i++) st->keys += SortedKey(i, kLoadRows);
    fs::rowfmt::RowColEncoder enc;
    enc.Init(AppendTo, &st->cell, 0, false, false, false, nullptr);
    const std::string value(kValue, 'v');
    if (enc.PutColumn("q", 1) != 0 || enc.PutValue(int64_t{1}, true) != 0 ||
        enc.PutBinary(value.data(), value.size()) != 0) {
      std::abort();
    }
    return st;
  }();
  return *s;
}

// The row's one family: family 1 with `cell`, of time 1. The caller sets
// the key.
void SetCell(fs::BulkLoadRow* row, const std::string& cell) {
  fs::BulkLoadRow::FamilyInfo* f = row->AddFamily();
  f->id = 1;
  f->len = static_cast<int>(cell.size());
  f->data = fs::StringRef(cell.data(), cell.size());
  f->timeRange = {1, 1};
}

uint64_t BulkLoads(uint64_t n) {
  LoadState& s = State();
  fs::BulkLoadRow row;
  SetCell(&row, s.cell);
  for (uint64_t l = 0; l < n; l++) {
    fs::BulkLoader loader;
    if (loader.Init(s.client, s.bulk, fs::StringRef()) != 0) std::abort();
    for (uint64_t i = 0; i < kLoadRows; i++) {
      row.key = fs::StringRef(s.keys.data() + i * kBenchKeyLen, kBenchKeyLen);
      if (loader.AppendRow(&row) != 0) std::abort();
    }
    if (loader.FinishBulkLoad() != 0) std::abort();
  }
  return n * kLoadRows;
}

std::vector<std::unique_ptr<BenchPut>>& PutPool() {
  static auto* pool = new std::vector<std::unique_ptr<BenchPut>>;
  return *pool;
}

uint64_t BufferedPuts(uint64_t n) {
  LoadState& s = State();
  std::vector<std::unique_ptr<BenchPut>>& pool = PutPool();
  std::vector<fs::ApiCommonPut*> list;
  list.reserve(kList);
  for (uint64_t l = 0; l < n; l++) {
    for (uint64_t i = 0; i < kLoadRows;) {
      list.clear();
      for (int k = 0; k < kList && i < kLoadRows; k++, i++) {
        const size_t slot = i % kPool;
        if (slot == pool.size()) {
          pool.push_back(std::make_unique<BenchPut>(std::string(kBenchKeyLen, '0'), kValue));
        }
        pool[slot]->Rekey(std::string(s.keys.data() + i * kBenchKeyLen, kBenchKeyLen));
        list.push_back(pool[slot].get());
      }
      if (fs::apiCommonPutOrDelete(list, s.table, s.client, false, false, false) != 0) {
        std::abort();
      }
      if (i % kPool == 0 && fs::apiCommonFlushPuts(s.client, s.table) != 0) std::abort();
    }
    if (fs::apiCommonFlushPuts(s.client, s.table) != 0) std::abort();
  }
  return n * kLoadRows;
}

// A loader of the incremental table and one spill of its first tablet.
struct SpillState {
  fs::BulkLoader loader;
  std::unique_ptr<fs::BulkLoadSpill> spill;
};

SpillState& Spill() {
  static SpillState* s = [] {
    LoadState& l = State();
    auto* st = new SpillState;  // lives for the program
    if (st->loader.Init(l.client, l.table, fs::StringRef()) != 0) std::abort();
    // Keys below the first split key "4", so all in the first tablet.
    const uint64_t rows = kSpillBytes / (kBenchKeyLen + l.cell.size()) + 1;
    std::vector<std::string> keys;
    for (uint64_t i = 0; i < rows; i++) {
      char k[kBenchKeyLen + 1];
      std::snprintf(k, sizeof k, "0%015" PRIx64, i);
      keys.emplace_back(k, kBenchKeyLen);
    }
    fs::TabletEntry entry;
    fs::StringRef first(keys[0].data(), keys[0].size());
    if (fs::TableStateOf(l.table)->GetTabletEntry(l.client, first, &entry, true) != 0) {
      std::abort();
    }
    st->spill = std::make_unique<fs::BulkLoadSpill>(&st->loader, l.table, l.client, entry, first);
    fs::BulkLoadRow row;
    SetCell(&row, l.cell);
    for (const std::string& k : keys) {
      row.key = fs::StringRef(k.data(), k.size());
      st->spill->AppendRow(&row);
    }
    return st;
  }();
  return *s;
}

uint64_t SpillWrites(uint64_t n) {
  LoadState& l = State();
  SpillState& s = Spill();
  for (uint64_t i = 0; i < n; i++) {
    if (s.spill->WriteToFile() != 0 || s.spill->FlushFile() != 0) std::abort();
    // The stand-in keeps files in memory: empty this one.
    fs::FenClntFileAttr t;
    t.mask = fs::TruncateBit;
    t.fileSize = 0;
    if (l.client->SetAttr(s.spill->GetSpillFid(), &t, false, nullptr, false) != 0) std::abort();
  }
  return n * s.spill->Size();
}

// Whole 1 MiB calls, each cut at every 8 KiB block as the file client
// wants, as many as the spill's bytes need.
uint64_t FileWrites(uint64_t n) {
  LoadState& l = State();
  static std::vector<char> data(kCall, 'w');
  static std::vector<iovec> iov = [] {
    std::vector<iovec> v;
    for (uint64_t at = 0; at < kCall; at += kBlock) v.push_back({data.data() + at, kBlock});
    return v;
  }();
  const uint64_t calls = (Spill().spill->Size() + kCall - 1) / kCall;
  for (uint64_t i = 0; i < n; i++) {
    for (uint64_t c = 0; c < calls; c++) {
      if (l.client->WriteBuffered(l.file, l.offset, static_cast<int>(kCall),
                                  static_cast<int>(iov.size()), iov.data(), false, false, 0, false,
                                  false) != static_cast<int>(kCall)) {
        std::abort();
      }
      l.offset = (l.offset + kCall) % kWrap;
    }
    fs::FidMsg f = GetStandinPeer().file;
    if (l.client->FlushBuffers(&f) != 0) std::abort();
  }
  return n * calls * kCall;
}

const bool kRegistered =
    Register({"bulkload_rows", Unit::kOpsPerSecond, BulkLoads, BufferedPuts, [] { State(); }}) &&
    Register({"spill_write", Unit::kMBps, SpillWrites, FileWrites, [] { Spill(); }});

}  // namespace
}  // namespace tyrn::bench
