#include "fs/rpc/scratch_space.h"

namespace tyrn::fs {

constinit SlabGroupTable<ScratchSpace> availScratchSpace{
    "ScratchSpace", static_cast<int>(sizeof(ScratchSpace)) + kScratchSpaceSlabLen};

void InitScratchSpaceSlab(int serverId) { availScratchSpace.EnsureSlab(serverId); }

ScratchSpace* AllocScratchSpace(int serverId, int len) {
  if (len > kScratchSpaceSlabLen) return new ScratchSpace(len);
  return availScratchSpace.MySlab(serverId)->Alloc(kScratchSpaceSlabLen);
}

void ReleaseScratchSpace(int serverId, ScratchSpace* space) {
  if (space->sz > kScratchSpaceSlabLen) {
    delete space;
    return;
  }
  availScratchSpace.MySlab(serverId)->Free(space);
}

}  // namespace tyrn::fs
