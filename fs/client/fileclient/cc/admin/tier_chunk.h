// The chunk fid that the tier-status report asks about for one offset of
// an open file: the primary fid for the file's first 64 KiB and for a file
// without chunks, else the chunk's fid from the file's server (container id
// 0 for a chunk that has none, or past the last one). Called by
// FenClient::TierStatus only.
#pragma once

#include <cstdint>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class FenClient;
class Inode;

int TierChunkFid(FenClient* c, Inode* inode, uint64_t offset, FidMsg* fid);

}  // namespace tyrn::fs
