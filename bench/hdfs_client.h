// The process in which the C API benchmarks run their side.
#pragma once

#include <cstdint>

namespace tyrn::bench {

// Runs the C API's side of hdfs_read and hdfs_write in this process when
// argv asks for it; false otherwise.
bool MaybeServeHdfsClient(int argc, char** argv);

// The most that one call of the C API's process moves.
inline constexpr uint32_t kMaxHdfsCall = 128 << 10;
// Runs `calls` sequential hdfsRead calls of `callBytes` on the read peer's
// file, or as many hdfsWrite calls to the write peer's file from its open
// to its close, in the C API's process: the bytes moved.
uint64_t HdfsClientReads(uint64_t calls, uint32_t callBytes);
uint64_t HdfsClientWrites(uint64_t calls, uint32_t callBytes);

}  // namespace tyrn::bench
