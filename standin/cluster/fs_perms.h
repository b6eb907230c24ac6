// The POSIX permission test of the stand-in namespace.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "standin/cluster/fs_namespace.h"

namespace tyrn::fs::standin {

inline constexpr int kPermRead = 4;
inline constexpr int kPermWrite = 2;
inline constexpr int kPermSearch = 1;

inline bool InGroup(const Caller& c, uint32_t gid) {
  return std::find(c.gids.begin(), c.gids.end(), gid) != c.gids.end();
}

// Whether the caller holds every bit of `want` (kPermRead, kPermWrite,
// kPermSearch) on an inode. Root reads, writes and searches anything, and
// executes a file that someone may execute.
template <class Inode>
bool Allowed(const Caller& c, const Inode& n, int want) {
  if (c.root) return n.type == FTDirectory || (n.mode & 0111) || !(want & kPermSearch);
  uint32_t bits = c.uid == n.uid ? n.mode >> 6 : InGroup(c, n.gid) ? n.mode >> 3 : n.mode;
  return (static_cast<int>(bits & 7) & want) == want;
}

// 0 for a name a directory entry may have.
inline int CheckName(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
  if (name.size() > FileNamespace::kMaxName) return ENAMETOOLONG;
  return 0;
}

// Whether the mode `to` differs from `from` only by set-user-ID or
// set-group-ID bits that it takes off.
inline bool OnlyClearsSetIdBits(uint32_t from, uint32_t to) {
  constexpr uint32_t kSetId = 06000;
  constexpr uint32_t kModeBits = 07777;
  from &= kModeBits;
  to &= kModeBits;
  return (from & ~kSetId) == (to & ~kSetId) && (to & ~from) == 0;
}

}  // namespace tyrn::fs::standin
