// Container-location cache hits: GetBinding on 100,000 cached containers
// against the same on 100, both in one shuffled order, so that the figure
// shows what a large cache costs a hit (the ratio is the share of the small
// cache's speed that the large one keeps).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "bench/harness.h"
#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kLarge = 100'000;
constexpr uint32_t kSmall = 100;
constexpr uint32_t kFirstCid = 2049;
constexpr int kServers = 30;
constexpr int kReplicas = 3;
constexpr uint32_t kServerIp = 0x7F000A00;  // 127.0.10.x, never contacted
constexpr uint16_t kServerPort = 5660;

struct Filled {
  std::unique_ptr<fs::CidCache> cache;
  std::vector<uint32_t> order;  // the cids, shuffled
};

Filled Fill(uint32_t count) {
  Filled f;
  f.cache = std::make_unique<fs::CidCache>("bench");
  std::mt19937 rng(count);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t ips[kReplicas];
    uint16_t ports[kReplicas];
    for (int r = 0; r < kReplicas; r++) {
      ips[r] = kServerIp + 1 + static_cast<uint32_t>((i + static_cast<uint32_t>(r)) % kServers);
      ports[r] = kServerPort;
    }
    if (f.cache->AddEntriesForCid(kFirstCid + i, kReplicas, ips, ports, 0) != 0) std::abort();
    f.order.push_back(kFirstCid + i);
  }
  std::shuffle(f.order.begin(), f.order.end(), rng);
  return f;
}

Filled* large = nullptr;
Filled* small = nullptr;

void SetUp() {
  fs::SetExpireCidCacheInSecs(0);
  if (fs::RpcThr::Initialize(0, nullptr, 0, nullptr, false) <= 0) std::abort();
  large = new Filled(Fill(kLarge));
  small = new Filled(Fill(kSmall));
}

uint64_t Hits(Filled* f, uint64_t iterations) {
  size_t n = f->order.size();
  int idx = 0;
  int err = 0;
  for (uint64_t i = 0; i < iterations; i++) {
    uint32_t cid = f->order[i % n];
    if (f->cache->GetBinding(cid, (i & 7) == 0, &idx, &err) == nullptr) std::abort();
  }
  return iterations;
}

uint64_t Large(uint64_t iterations) { return Hits(large, iterations); }
uint64_t Small(uint64_t iterations) { return Hits(small, iterations); }

const bool kRegistered = Register({"cidcache_hit", Unit::kOpsPerSecond, Large, Small, SetUp});

}  // namespace
}  // namespace tyrn::bench
