// A stand-in cluster in a process of its own for the read benchmarks, so
// that its work is not what is measured: one remote file server and one
// location server on loopback, serving a file of kReadPeerFileBytes plain,
// uncompressible bytes in 256 MiB chunks, and the scan benchmark's table
// (bench/scan_table.h).
#pragma once

#include <cstdint>

#include "fs/proto/common.pb.h"

namespace tyrn::bench {

inline constexpr uint64_t kReadPeerFileBytes = 64u << 20;

struct ReadPeer {
  uint64_t qarn = 0;  // the location server: address << 32 | port
  fs::FidMsg file;
  fs::FidMsg table;
};

// Starts the peer on first use; the program stops when it cannot start.
const ReadPeer& GetReadPeer();
// Runs the peer in this process when argv asks for it; false otherwise.
bool MaybeServeReadPeer(int argc, char** argv);

}  // namespace tyrn::bench
