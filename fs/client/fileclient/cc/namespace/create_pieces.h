// What the creations share: the unit of a container's size, and the one
// directory creation that a whole path's is built from. Private to the
// namespace folder.
#pragma once

#include <cstdint>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class FenClient;
struct FenClntFileAttr;

// Replies give a container's size in blocks of this many bytes.
inline constexpr uint64_t kContainerBlockBytes = 8192;

// FenClient::Mkdir, which also tells in *found what stood under the name
// when it existed: FTDirectory, FTSymlink or FTVolLink when *childFid names
// the directory found or led to, another type (result EEXIST, *childFid
// untouched) for any other object; 0 when the directory was made.
int MkdirFinding(FenClient* c, const FidMsg* parentFid, const char* name, int mask, int mode,
                 FidMsg* childFid, bool compress, uint64_t chunkSize, char** trailpath,
                 uint64_t* nameSizeInBytes, FenClntFileAttr* childAttr, FileType* found);

}  // namespace tyrn::fs
