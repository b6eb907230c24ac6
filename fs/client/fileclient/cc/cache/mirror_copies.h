// The mirror copies of a volume that a root lookup lists. A copy whose
// source snapshot is older than the newest copy's by more than the
// cluster's tolerated skew (3600 s) is out of date and not used.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tyrn::fs {

struct MirrorCopy {
  uint32_t rootCid = 0;
  uint64_t timeMillis = 0;  // creation time of the source snapshot it mirrors
};

// The copies that are not out of date, in the order given; the first is
// the one to use.
std::vector<MirrorCopy> FreshMirrorCopies(std::span<const MirrorCopy> copies);

}  // namespace tyrn::fs
