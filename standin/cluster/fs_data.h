// The file servers' data procedures on a stand-in node: chunk fids
// (GetFidMapProc, AllocateFidProc) and reads (FileReadProc and its newer
// form FileReadMCProc), answered from the namespace's block store
// (fs_blocks.h). The checks that every data procedure makes come first:
// the node holds the container (an update: masters it), and who the caller
// is (fs_server.h has the rules).
//
// A read answers with the plain bytes the range asks for, block by block,
// up to the file's size; a compressed block of a compressible file goes as
// stored, whole, when the caller understands its compressor (the older
// procedure: LZF only). A remote read of a file with wire security on a
// secure node travels encrypted under a fresh data key; a local read
// writes the blocks into the caller's pages of its page pool.
#pragma once

#include <cstdint>

#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/node.h"
#include "standin/cluster/request.h"

namespace tyrn::fs::standin {

struct DataServer {
  int index;
  FileNamespace* files;
  LocationState* locations;
};

// 0 when the node may answer for container `cid`, else its status.
int32_t DataRouteStatus(const DataServer& s, uint32_t cid, bool update);
// 0 and the caller that a data request names, else its status.
int32_t DataCaller(const Request& req, bool hasCreds, const CredentialsMsg& creds, Caller* out);

// Registers the data procedures of file server `index`.
void ServeData(Node& node, int index, FileNamespace* files, LocationState* locations);

}  // namespace tyrn::fs::standin
