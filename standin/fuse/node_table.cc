#include "standin/fuse/node_table.h"

namespace tyrn::mount {

NodeTable::NodeTable(const FuseFid& root) {
  nodes_.emplace(kRootId, Node{root, 1});
  byFid_.emplace(Key(root), kRootId);
}

uint64_t NodeTable::Remember(const FuseFid& fid) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto [first, last] = byFid_.equal_range(Key(fid));
  for (auto it = first; it != last; ++it) {
    Node& n = nodes_.at(it->second);
    if (Same(n.fid, fid)) {
      n.lookups++;
      return it->second;
    }
  }
  const uint64_t id = nextId_++;
  nodes_.emplace(id, Node{fid, 1});
  byFid_.emplace(Key(fid), id);
  return id;
}

bool NodeTable::Find(uint64_t id, FuseFid* fid) const {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return false;
  *fid = it->second.fid;
  return true;
}

void NodeTable::Forget(uint64_t id, uint64_t n) {
  if (id == kRootId) return;
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  if (it->second.lookups > n) {
    it->second.lookups -= n;
    return;
  }
  auto [first, last] = byFid_.equal_range(Key(it->second.fid));
  for (auto f = first; f != last; ++f) {
    if (f->second == id) {
      byFid_.erase(f);
      break;
    }
  }
  nodes_.erase(it);
}

bool NodeTable::CapabilityKnownMissing(uint64_t id, int64_t nowNanos, int64_t maxAgeNanos) const {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = nodes_.find(id);
  if (it == nodes_.end() || it->second.capabilityMissingSince < 0) return false;
  return nowNanos - it->second.capabilityMissingSince < maxAgeNanos;
}

void NodeTable::SetCapabilityMissing(uint64_t id, int64_t nowNanos) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = nodes_.find(id);
  if (it != nodes_.end()) it->second.capabilityMissingSince = nowNanos;
}

void NodeTable::ForgetCapability(uint64_t id) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = nodes_.find(id);
  if (it != nodes_.end()) it->second.capabilityMissingSince = -1;
}

size_t NodeTable::Size() const {
  std::lock_guard<std::mutex> lk(mtx_);
  return nodes_.size();
}

}  // namespace tyrn::mount
