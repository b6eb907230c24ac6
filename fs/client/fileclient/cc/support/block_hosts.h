// Where a file's data lives, for the C front ends: the hosts of each chunk
// of a byte range, and the size of the name container that holds a path.
// Both follow links into other clusters; they run on the caller's thread
// with the caller's acting user installed.
#pragma once

#include <cstdint>

namespace tyrn::fs {

class FenClient;

// The hosts of each piece of [start, start + len) of the file `name`
// (block_pieces.h): an array (new[]) with one entry per piece and a null
// after the last, each entry an array (new[]) of malloc'd host names ending
// in null; a piece whose chunk has no location yet gets the hosts of the
// file's primary fid. Release with freeHosts (listing.h). Null with errno:
// 0 for an empty file or a start past its end, else the error. The file is
// opened for the call and closed before it returns.
char*** getBlockInfo(FenClient* fenClnt, const char* name, uint64_t start, uint64_t len,
                     bool usePrimaryFid);
// The size in bytes of the name container that holds `path`'s entry; 0
// when it cannot be found.
uint64_t getNameContainerSize(FenClient* fenClnt, const char* path);

}  // namespace tyrn::fs
