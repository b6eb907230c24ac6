#include "bench/stream_peer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/peer_process.h"
#include "standin/cluster/cluster.h"

namespace tyrn::bench {
namespace {

constexpr const char* kServeFlag = "--serve-stream-peer";

struct Report {
  char clustersLine[512];
};

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "stream peer: %s\n", what);
  std::exit(1);
}

// The peer: a cluster of one node on the real clock.
[[noreturn]] void ServePeer(int reportFd, int parentFd) {
  fs::standin::ClusterOptions o;
  o.name = "streambench";
  o.nodes = 1;
  auto* cluster = new fs::standin::Cluster(o);  // serves until the process ends
  std::string error;
  if (!cluster->Start(&error)) Die(error.c_str());
  fs::standin::StreamOptions s;
  s.defaultPartitions = kBenchPartitions;
  if (!cluster->CreateStream(kBenchStream, s)) Die("cannot make the stream");
  Report r{};
  const std::string line = cluster->ClustersFileLine();
  if (line.size() >= sizeof r.clustersLine) Die("clusters line too long");
  std::memcpy(r.clustersLine, line.data(), line.size());
  ReportAndServe(reportFd, parentFd, &r, sizeof r);
}

}  // namespace

bool MaybeServeStreamPeer(int argc, char** argv) {
  int reportFd = -1, parentFd = -1;
  if (IsPeerInvocation(argc, argv, kServeFlag, &reportFd, &parentFd)) ServePeer(reportFd, parentFd);
  return false;
}

const std::string& GetStreamPeerClustersLine() {
  static const std::string line = [] {
    Report r{};
    if (!StartPeerProcess(kServeFlag, &r, sizeof r)) Die("start");
    r.clustersLine[sizeof r.clustersLine - 1] = 0;
    return std::string(r.clustersLine);
  }();
  return line;
}

}  // namespace tyrn::bench
