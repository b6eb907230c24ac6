// Traffic counters of the RPC engine, one record per dispatcher instance.
// A front end may point serverStats at a shared segment of 32 records; it
// is never null.
#pragma once

#include <atomic>
#include <cstdint>

namespace tyrn::fs {

struct RpcStats {
  std::atomic<uint64_t> callsRecd{0};
  std::atomic<uint64_t> bytesRecd{0};
  std::atomic<uint64_t> callsMade{0};
  std::atomic<uint64_t> bytesSent{0};
  std::atomic<uint64_t> localCallsRecd{0};
  std::atomic<uint64_t> splicedBytes{0};
  std::atomic<uint64_t> pokes{0};
  std::atomic<uint64_t> falsePokes{0};
};

struct Stats {
  RpcStats rpc;
};

// Indexed by instance.
extern std::atomic<Stats*> serverStats;

inline RpcStats& RpcStatsOf(int iid) {
  return serverStats.load(std::memory_order_acquire)[iid].rpc;
}

}  // namespace tyrn::fs
