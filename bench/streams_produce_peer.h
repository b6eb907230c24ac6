// Stand-in stream servers for the producer benchmarks, each in a process of
// its own (this program's executable started again), so that the servers'
// threads and allocator take nothing from the producer being measured.
// Puts of message rows are checked and numbered as a stream server does,
// and the rows are not kept; topic meta rows are.
#pragma once

#include <cstdint>

namespace tyrn::bench {

// A stream that creates topics by first use with kProducePartitions
// partitions, and answers every put.
inline constexpr const char* kProduceStream = "/produce";
inline constexpr int kProducePartitions = 8;
// A stream of kHeldPartitions partitions whose put replies are all held
// until the peer ends.
inline constexpr const char* kHeldStream = "/held";
inline constexpr int kHeldPartitions = 256;

struct StreamPeer {
  // The cluster's line of a clusters file, terminated.
  char clustersLine[256] = {};
};

// Start the peer on first use; stop the program when it cannot start.
const StreamPeer& GetStreamPeer();
const StreamPeer& GetHeldStreamPeer();

// Runs a peer in this process when argv asks for it; false otherwise.
bool MaybeServeProducePeer(int argc, char** argv);

}  // namespace tyrn::bench
