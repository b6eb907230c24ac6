#include "fs/client/fileclient/cc/cache/mirror_copies.h"

#include <algorithm>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {

std::vector<MirrorCopy> FreshMirrorCopies(std::span<const MirrorCopy> copies) {
  uint64_t tolerance = TyrnClusterDefaults::default_instance().mirrortimeskewtolerancesec() * 1000;
  uint64_t newest = 0;
  for (const MirrorCopy& c : copies) newest = std::max(newest, c.timeMillis);
  std::vector<MirrorCopy> fresh;
  for (const MirrorCopy& c : copies) {
    if (newest - c.timeMillis <= tolerance) fresh.push_back(c);
  }
  return fresh;
}

}  // namespace tyrn::fs
