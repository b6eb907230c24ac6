// tablet_cache_growth: cached tablet lookups a second on a table of 4,000
// tablets against one of 10 over the same key space, both walking one
// shuffled order of the same keys. A hit takes the table lock and the LRU
// mutex once each and copies two keys, so the ratio shows what the depth
// of the range map costs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"

namespace tyrn::bench {
namespace {

constexpr int kLargeTablets = 4000;
constexpr int kSmallTablets = 10;
constexpr int kKeys = kLargeTablets;

std::string Boundary(int i) {
  char buf[16];
  snprintf(buf, sizeof buf, "row%07d", i);
  return buf;
}

struct CacheState {
  fs::InodeTab itab;
  fs::InodeRef large;
  fs::InodeRef small;
  std::vector<std::string> keys;
};

// Tablets [Boundary(i * step), Boundary((i + 1) * step)) covering every
// key, the first from the empty key, the last to the open end.
void Fill(fs::TableState* t, int tablets) {
  int step = kKeys / tablets;
  for (int i = 0; i < tablets; i++) {
    fs::TabletEntry* te = fs::TableState::AllocateTabletEntry();
    std::string start = i == 0 ? std::string() : Boundary(i * step);
    std::string end = i == tablets - 1 ? std::string() : Boundary((i + 1) * step);
    te->SetStartKey(fs::StringRef(start));
    te->SetEndKey(fs::StringRef(end));
    te->fid_.set_cid(3000);
    te->fid_.set_cinum(static_cast<uint32_t>(i + 1));
    te->fid_.set_uniq(1);
    t->AddTabletEntry(te);
  }
}

fs::FidMsg TableFid(uint32_t cinum) {
  fs::FidMsg f;
  f.set_cid(2049);
  f.set_cinum(cinum);
  f.set_uniq(1);
  return f;
}

CacheState& State() {
  static CacheState* s = [] {
    auto* st = new CacheState;  // lives for the program
    st->large = st->itab.CreateOrUpdate(TableFid(16), nullptr, nullptr, true, false, true);
    st->small = st->itab.CreateOrUpdate(TableFid(17), nullptr, nullptr, true, false, true);
    Fill(fs::TableStateOf(st->large.get()), kLargeTablets);
    Fill(fs::TableStateOf(st->small.get()), kSmallTablets);
    for (int i = 0; i < kKeys; i++) st->keys.push_back(Boundary(i) + "-k");
    std::shuffle(st->keys.begin(), st->keys.end(), std::mt19937(11));
    return st;
  }();
  return *s;
}

void SetUp() {
  State();
  if (fs::TableStateOf(State().large.get())->TabletCount() != kLargeTablets) std::abort();
}

uint64_t Lookups(fs::Inode* table, uint64_t n) {
  fs::TableState* t = fs::TableStateOf(table);
  const std::vector<std::string>& keys = State().keys;
  fs::TabletEntry out;
  for (uint64_t i = 0; i < n; i++) {
    // Every key is cached: the lookup never reaches for a client.
    if (t->GetTabletEntry(nullptr, fs::StringRef(keys[i % keys.size()]), &out, false) != 0) {
      std::abort();
    }
  }
  return n;
}

uint64_t Large(uint64_t n) { return Lookups(State().large.get(), n); }
uint64_t Small(uint64_t n) { return Lookups(State().small.get(), n); }

const bool kRegistered =
    Register({"tablet_cache_growth", Unit::kOpsPerSecond, Large, Small, SetUp});

}  // namespace
}  // namespace tyrn::bench
