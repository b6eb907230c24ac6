// A stand-in cluster in a process of its own, started once from this
// program's executable, so that the cluster's work is not what a benchmark
// measures. Its one remote node (127.0.0.2) serves a file of `kFileBytes`
// plain, uncompressible bytes in one 256 MiB chunk size.
#pragma once

#include <cstdint>

namespace tyrn::bench {

inline constexpr uint64_t kStandinFileBytes = 64u << 20;

struct StandinPeer {
  uint64_t qarn = 0;                      // the location server: address << 32 | port
  uint32_t cid = 0, cinum = 0, uniq = 0;  // the file
};

const StandinPeer& GetStandinPeer();
// Runs the cluster in this process when argv asks for it; false otherwise.
bool MaybeServeStandinPeer(int argc, char** argv);

}  // namespace tyrn::bench
