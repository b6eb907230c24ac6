// A stand-in cluster in a process of its own for the file benchmarks, so
// that its work is not what they measure: one remote file server and one
// location server on loopback, and one file of the cluster to write. Its
// writes are answered as soon as their blocks check out, without storing
// them, so that gigabytes can pass through it.
#pragma once

#include <cstdint>
#include <string>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {
class FenClient;
}

namespace tyrn::bench {

struct WritePeer {
  uint32_t qarnIp = 0;
  uint16_t qarnPort = 0;
  fs::FidMsg file;  // "/bench": 256 MiB chunks, not compressed
};

// Starts the peer on first use; the program stops when it cannot start.
const WritePeer& GetWritePeer();
// A client of the peer's cluster, made once, with the process settings
// started (write queue, page pool).
fs::FenClient* WriteClient(const WritePeer& peer);

// Runs the peer in this process when argv asks for it; false otherwise.
bool MaybeServeWritePeer(int argc, char** argv);

}  // namespace tyrn::bench

namespace tyrn::bench {

// Runs the writer of the memory benchmark when argv asks for it: writes the
// bytes asked for to the peer's file and prints its peak resident memory.
bool MaybeRunFileWriter(int argc, char** argv);

}  // namespace tyrn::bench
