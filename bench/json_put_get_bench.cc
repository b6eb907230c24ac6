// json_put_get: documents a second, each of 20 fields and about 1 KiB, put
// 100 a call through jsonPut (until the final outcome arrives, after a
// flush) and read back 100 a call through jsonGet, against the same bytes
// as one binary cell a row put through TyrnCPut (flushed) and read through
// TyrnCGet. Both tables have one family, no compression, and keep their
// rows; every document goes to a row of its own, so that no row piles up
// versions.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/plain_client.h"
#include "bench/standin_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/common/arena.h"
#include "fs/common/cluster/client_init_params.h"

namespace tyrn::bench {
namespace {

constexpr int kBatch = 100;
constexpr int kFields = 20;
// A field's value; with its name and framing a field takes about 51 bytes.
constexpr size_t kValueBytes = 44;
constexpr size_t kCellBytes = 1024;
constexpr int kFamily = 1;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "json_put_get: %s\n", what);
  std::abort();
}

struct DocState {
  fs::FenClient* client = nullptr;
  fs::Inode* json = nullptr;
  fs::Inode* cells = nullptr;
  // Documents reference their field names and values: these live on.
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::string cell = std::string(kCellBytes, 'c');
  uint64_t nextKey = 0;
};

DocState& State() {
  static DocState* s = [] {
    auto* st = new DocState;  // lives for the program, as its client does
    int err = 0;
    fs::FenClientInitParams params;
    st->client = OpenPlainClient("standin", GetStandinPeer().locationServer, &params, &err);
    if (st->client == nullptr) Fail("no client");
    char* trail = nullptr;
    st->json = st->client->OpenTable("/jsontable", &trail, &err);
    st->cells = st->client->OpenTable("/celltable", &trail, &err);
    if (st->json == nullptr || st->cells == nullptr) Fail("no table");
    for (int f = 0; f < kFields; f++) {
      char name[4];
      std::snprintf(name, sizeof name, "f%02d", f);
      st->names.emplace_back(name, 3);
      st->values.emplace_back(kValueBytes, static_cast<char>('a' + f));
    }
    return st;
  }();
  return *s;
}

// The keys of one call, fresh ones each time.
std::vector<std::string> NextKeys(DocState& s) {
  std::vector<std::string> keys;
  keys.reserve(kBatch);
  for (int i = 0; i < kBatch; i++) {
    char k[17];
    std::snprintf(k, sizeof k, "d%015llu", static_cast<unsigned long long>(s.nextKey++));
    keys.emplace_back(k, 16);
  }
  return keys;
}

// Counts a put's outcomes; the call's last one ends the wait.
struct Outcomes {
  static void Take(void* arg, int* errs, int*, int count) {
    auto* o = static_cast<Outcomes*>(arg);
    std::lock_guard<std::mutex> l(o->mu);
    for (int k = 0; k < count; k++) o->failed |= errs[k] != 0;
    o->delivered += count;
    o->cv.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return delivered >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int delivered = 0;
  bool failed = false;
};

void PutDocuments(DocState& s, const std::vector<std::string>& keys, fs::Arena* arena) {
  std::vector<fs::JsonRecord*> recs;
  recs.reserve(kBatch);
  for (const std::string& k : keys) {
    auto* r = new (arena->AllocateAligned(sizeof(fs::JsonRecord)))
        fs::JsonRecord(k.data(), static_cast<uint32_t>(k.size()), arena, true, false, true);
    for (int f = 0; f < kFields; f++) {
      fs::StringRef value(s.values[f].data(), s.values[f].size());
      r->set(fs::StringRef(s.names[f].data(), s.names[f].size()), value);
    }
    recs.push_back(r);
  }
  Outcomes o;
  if (fs::jsonPut(s.json, arena, s.client, recs.data(), kBatch, Outcomes::Take, &o) != 0 ||
      fs::apiCommonFlushPuts(s.client, s.json) != 0) {
    Fail("a document put failed");
  }
  o.WaitFor(kBatch);
  if (o.failed) Fail("a document was not written");
}

void GetDocuments(DocState& s, const std::vector<std::string>& keys, fs::Arena* arena) {
  std::vector<fs::StringRef> ids;
  ids.reserve(kBatch);
  for (const std::string& k : keys) ids.emplace_back(k.data(), k.size());
  std::vector<fs::JsonRecord*> out(kBatch, nullptr);
  int32_t* errs = nullptr;
  if (fs::jsonGet(s.json, arena, s.client, ids.data(), kBatch, &errs, out.data()) != 0) {
    Fail("a document get failed");
  }
  for (int i = 0; i < kBatch; i++) {
    if (errs[i] != 0 || out[i] == nullptr) Fail("a document was not read");
  }
}

uint64_t Documents(uint64_t n) {
  DocState& s = State();
  const uint64_t calls = (n + kBatch - 1) / kBatch;
  for (uint64_t c = 0; c < calls; c++) {
    const std::vector<std::string> keys = NextKeys(s);
    {
      fs::Arena arena;
      PutDocuments(s, keys, &arena);
      fs::apiCommonFreeArenas(arena.getNext());
      arena.setNext(nullptr);
    }
    fs::Arena arena;
    GetDocuments(s, keys, &arena);
    fs::apiCommonFreeArenas(arena.getNext());
    arena.setNext(nullptr);
  }
  return calls * kBatch;
}

void PutCells(DocState& s, const std::vector<std::string>& keys) {
  std::vector<std::unique_ptr<fs::TyrnCPut>> puts;
  std::vector<fs::ApiCommonPut*> list;
  puts.reserve(kBatch);
  list.reserve(kBatch);
  for (const std::string& key : keys) {
    auto put = std::make_unique<fs::TyrnCPut>("t", 1, "", 0, 0);
    put->setRow(key.data(), key.size());
    put->addCell("f", 1, "q", 1, s.cell.data(), s.cell.size(), 1, false);
    put->rc->columnFamilies[0]->id = kFamily;
    fs::SortAndMarkCells(put->rc.get());
    list.push_back(put.get());
    puts.push_back(std::move(put));
  }
  if (fs::apiCommonPutOrDelete(list, s.cells, s.client, false, false, false) != 0 ||
      fs::apiCommonFlushPuts(s.client, s.cells) != 0) {
    Fail("a cell put failed");
  }
}

void GetCells(DocState& s, const std::vector<std::string>& keys) {
  std::vector<std::unique_ptr<fs::TyrnCGet>> gets;
  std::vector<fs::ApiCommonGet*> list;
  gets.reserve(kBatch);
  list.reserve(kBatch);
  for (const std::string& key : keys) {
    gets.push_back(std::make_unique<fs::TyrnCGet>(key.data(), key.size()));
    list.push_back(gets.back().get());
  }
  if (fs::apiCommonGet(list, false, s.cells, s.client, nullptr) != 0) Fail("a cell get failed");
  for (auto& g : gets) {
    if (g->result == nullptr || g->result->cellCount() != 1) Fail("a cell was not read");
    delete g->result;
  }
  fs::apiCommonFreeArenas(gets[0]->arena);
}

uint64_t Cells(uint64_t n) {
  DocState& s = State();
  const uint64_t calls = (n + kBatch - 1) / kBatch;
  for (uint64_t c = 0; c < calls; c++) {
    const std::vector<std::string> keys = NextKeys(s);
    PutCells(s, keys);
    GetCells(s, keys);
  }
  return calls * kBatch;
}

const bool kRegistered =
    Register({"json_put_get", Unit::kOpsPerSecond, Documents, Cells, [] { State(); }});

}  // namespace
}  // namespace tyrn::bench
