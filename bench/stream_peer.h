// A stand-in cluster for the streams benchmarks, run in a process of its
// own (started once from this program's own executable), so that its
// stream server's threads take nothing from the consumer being measured.
// It holds one empty stream, kBenchStream, whose topics are made with
// kBenchPartitions partitions on first use. The peer ends when this
// process does.
#pragma once

#include <string>

namespace tyrn::bench {

inline constexpr const char* kBenchStream = "/benchstream";
inline constexpr int kBenchPartitions = 8;

// Starts the cluster on first use and returns its clusters-file line.
// Stops the program when the cluster cannot start.
const std::string& GetStreamPeerClustersLine();

// Runs the cluster in this process when argv asks for it; false otherwise.
bool MaybeServeStreamPeer(int argc, char** argv);

}  // namespace tyrn::bench
