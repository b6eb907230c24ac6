// The daemon's table from the kernel's node ids to fids, with the kernel's
// lookup count of each node. The root is node 1 and is never forgotten;
// every other fid gets one node id for as long as the kernel remembers it,
// so that hard links and repeated lookups share a node.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "tyrn/fuse_ops.h"

namespace tyrn::mount {

class NodeTable {
 public:
  static constexpr uint64_t kRootId = 1;

  explicit NodeTable(const FuseFid& root);

  // The node of `fid`, with its lookup count raised by one.
  uint64_t Remember(const FuseFid& fid);
  // False for a node id that the table does not know.
  bool Find(uint64_t id, FuseFid* fid) const;
  // Lowers the lookup count by `n`; a node at 0 is dropped.
  void Forget(uint64_t id, uint64_t n);
  size_t Size() const;

  // The kernel asks for the file-capability attribute before every write
  // of a file. A missing one is remembered for a while per node, until an
  // attribute of that name is set or removed through this daemon.
  bool CapabilityKnownMissing(uint64_t id, int64_t nowNanos, int64_t maxAgeNanos) const;
  void SetCapabilityMissing(uint64_t id, int64_t nowNanos);
  void ForgetCapability(uint64_t id);

 private:
  struct Node {
    FuseFid fid;
    uint64_t lookups;
    int64_t capabilityMissingSince = -1;  // nanoseconds; -1: not known
  };
  static uint64_t Key(const FuseFid& f) {
    return (static_cast<uint64_t>(f.cid) << 32) ^ (static_cast<uint64_t>(f.cinum) << 8) ^ f.uniq;
  }
  static bool Same(const FuseFid& a, const FuseFid& b) {
    return a.cid == b.cid && a.cinum == b.cinum && a.uniq == b.uniq;
  }

  mutable std::mutex mtx_;
  uint64_t nextId_ = kRootId + 1;
  std::unordered_map<uint64_t, Node> nodes_;
  std::unordered_multimap<uint64_t, uint64_t> byFid_;  // Key(fid) to node ids
};

}  // namespace tyrn::mount
