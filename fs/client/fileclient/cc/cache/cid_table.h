// The entries of a container-location cache: one 32-byte record a
// container, held in place in an open-addressing table, so that a hit reads
// one cache line and a table of 100,000 containers stays a few megabytes.
// Not thread-safe: the cache locks. Pointers into the table are valid until
// the next insertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tyrn::fs {

// A volume keeps at most 6 copies of a container; room for a few more.
inline constexpr int kMaxServersPerCid = 8;
inline constexpr uint16_t kNoServer = 0xFFFF;

// One container's location. What a hit needs is here; the times of status
// 19 answers and a mirror's source cluster live apart.
struct alignas(32) CidEntry {
  uint32_t cid = 0;  // 0: a free slot
  uint8_t numServers = 0;
  int8_t master = -1;      // position in servers, -1 when not known
  uint8_t enodevMask = 0;  // positions with a status 19 answer on record
  bool isSnapshot : 1 = false;
  bool isMirror : 1 = false;
  bool noDelete : 1 = false;  // kept when entries expire or are removed
  bool masterFailover : 1 = false;
  uint16_t failedMaster = kNoServer;         // a master taken out, for the failure report
  uint16_t servers[kMaxServersPerCid] = {};  // server indexes, nearest first
  uint32_t expireSecs = 0;                   // on the cache's own second count; 0: never
};
static_assert(sizeof(CidEntry) == 32);

class CidTable {
 public:
  CidTable();
  // Null when the container has no entry.
  CidEntry* Find(uint32_t cid);
  // The container's entry, a fresh one when it had none. `cid` is not 0.
  CidEntry* FindOrInsert(uint32_t cid);
  void Erase(uint32_t cid);
  size_t size() const { return size_; }

 private:
  size_t Slot(uint32_t cid) const {
    return static_cast<size_t>((uint64_t{cid} * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void Grow();

  std::vector<CidEntry> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
  size_t size_ = 0;
};

}  // namespace tyrn::fs
