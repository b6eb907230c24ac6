// The file servers' write procedures on a stand-in node: FileWriteProc and
// its newer form FileWriteMCProc. The checks of every data procedure come
// first (fs_data.h): the node masters the chunk's container, and who the
// caller is; then the caller must be allowed to modify the file.
//
// Blocks are stored as sent (fs_blocks.h), compressed or not, each with its
// checksum checked (EBADE when one does not match). A remote write carries
// the blocks after the request, sealed under the request's data key when it
// has one; on a secure node a file with wire security takes only sealed
// data. A local write names the blocks' extents in the client's page pool.
// The older procedure carries LZF only (EINVAL for another compressor). The
// file's size then grows to the end of the write, and the reply carries the
// file's attributes when asked.
#pragma once

#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/node.h"

namespace tyrn::fs::standin {

// Registers the write procedures of file server `index`.
void ServeWrites(Node& node, int index, FileNamespace* files, LocationState* locations);

}  // namespace tyrn::fs::standin
